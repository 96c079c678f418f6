// A client task for the historian process tests: registers, puts a burst of requests into the
// historian's mailbox (unserved codes and bad session handles by turns, so every one is answered)
// and then takes the replies, checking that each came once and in the order sent.
//
//   request_burst TASK REPLY_MAILBOX HISTORIAN_MAILBOX COUNT      (mailboxes as type:index)
// Prints "in order N" and exits 0, or prints the first fault and exits 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lib/hs_codec.h"
#include "lib/hs_names.h"
#include "platform/kernel/kernel.h"

namespace {

bool parse_ref(const char* text, vk_ref* ref) {
  unsigned type = 0, index = 0;
  if (std::sscanf(text, "%u:%u", &type, &index) != 2 || type > 0xFFFF || index > 0xFFFF) return false;
  *ref = vk_ref{uint16_t(type), uint16_t(index)};
  return true;
}

int fail(const std::string& why) {
  std::printf("%s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  vk_ref replies, historian;
  if (argc != 5 || !parse_ref(argv[2], &replies) || !parse_ref(argv[3], &historian))
    return fail("usage: request_burst TASK REPLY_MAILBOX HISTORIAN_MAILBOX COUNT");
  const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const int16_t task = vk_register(argv[1], "request burst");
  if (task < 0) return fail("register refused");
  const uint32_t base = static_cast<uint32_t>(task) << 16;
  for (uint32_t i = 1; i <= count; ++i) {
    hs_request request;
    request.code = i % 2 ? FNC_HS_IMMD : FNC_HS_COMM;
    request.handle = 0x00050000;  // never a valid handle (salt 0)
    std::vector<uint8_t> body = hs_request_encode(request);
    mbx_msg h;
    h.body = body.data();
    h.size = h.length = static_cast<uint16_t>(body.size());
    h.reply = replies;
    h.code = static_cast<uint16_t>(request.code);
    h.id = base | i;
    if (vk_put(task, historian, &h) != 0) return fail("put refused: " + std::to_string(vk_last_error(task)));
  }
  std::vector<uint8_t> buffer(VK_MAX_BODY);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (uint32_t i = 1; i <= count;) {
    mbx_msg h;
    h.body = buffer.data();
    h.size = static_cast<uint16_t>(buffer.size());
    if (vk_mbx_take(task, replies, &h) != 0) {
      if (vk_last_error(task) != VK_E_EMPTY || std::chrono::steady_clock::now() > until)
        return fail("reply " + std::to_string(i) + " missing");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (h.id != (base | i)) return fail("reply " + std::to_string(i) + " has id " + std::to_string(h.id & 0xFFFF));
    const int16_t expected = i % 2 ? HSUNKNOWN : HSINVOPEN;
    if (h.code != expected) return fail("reply " + std::to_string(i) + " has status " + std::to_string(h.code));
    ++i;
  }
  vk_leave(task);
  std::printf("in order %u\n", count);
  return 0;
}
