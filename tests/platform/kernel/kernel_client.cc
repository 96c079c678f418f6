// vq_kernel_client: a small task for the multi-process kernel tests. It registers under the task
// name given and runs one command:
//   wait REF...      prints "change INDEX VALUE" for each change until its stop flag is set (exit 0),
//                    or the kernel stops (exit 3)
//   write REF VALUE  writes a number
//   lock             takes and releases the kernel lock
//   hold-lock        takes the kernel lock and keeps it until killed
//   echo MBX         answers every message of MBX to its reply mailbox and sender, until stopped
//   ping DEST MBX REPLY N
//                    sends N messages of changing length and bytes to task DEST's mailbox MBX, one
//                    at a time, each answered into REPLY before the next goes; prints
//                    "done N slow S" (S: answers that took 200 ms or more, the wait's re-check
//                    period, as a lost wake-up would) or "wrong at I" when an answer differs
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

namespace {

vk_ref parse_ref(const char* text) {
  vk_ref r;
  if (!vk_ref_parse(text, &r)) {
    std::fprintf(stderr, "bad reference %s\n", text);
    std::exit(1);
  }
  return r;
}

int fail(const char* what, int16_t task) {
  std::fprintf(stderr, "%s failed: error %d\n", what, vk_last_error(task));
  return 1;
}

int run_wait(int16_t task, const std::vector<vk_ref>& refs) {
  while (vk_stop_flag(task) == 0) {
    int index = -1;
    vk_value v;
    if (vk_wait(task, refs.data(), int(refs.size()), &index, &v) != 0) {
      int e = vk_last_error(task);
      if (e == VK_E_STOPPED) break;
      if (e == VK_E_NO_KERNEL) {
        std::printf("kernel gone\n");
        return 3;
      }
      return fail("wait", task);
    }
    std::printf("change %d %d\n", index, v.type == VK_DIGITAL || v.type == VK_ANALOG ? v.i16 : v.i32);
  }
  if (vk_stop_flag(task) < 0) {
    std::printf("kernel gone\n");
    return 3;
  }
  vk_leave(task);
  return 0;
}

int run_echo(int16_t task, vk_ref mbx) {
  std::vector<char> body(VK_MAX_BODY);
  while (vk_stop_flag(task) == 0) {
    int index;
    vk_value v;
    if (vk_wait(task, &mbx, 1, &index, &v) != 0) break;
    for (;;) {
      mbx_msg m;
      m.body = body.data();
      m.size = uint16_t(body.size());
      if (vk_mbx_take(task, mbx, &m) != 0) break;
      mbx_msg reply = m;
      reply.reply = VK_NO_REF;
      reply.size = m.length;
      if (vk_send(task, int16_t(m.sender), m.reply, &reply) != 0) return fail("send", task);
    }
  }
  vk_leave(task);
  return 0;
}

int run_ping(int16_t task, int16_t dest, vk_ref mbx, vk_ref reply_mbx, long n) {
  std::vector<char> body(512), back(512);
  long slow = 0;
  for (long i = 0; i < n; ++i) {
    const size_t len = 1 + size_t(i) % body.size();
    for (size_t k = 0; k < len; ++k) body[k] = char((i * 7 + long(k)) & 0xFF);
    mbx_msg m;
    m.body = body.data();
    m.length = uint16_t(len);
    m.reply = reply_mbx;
    m.id = uint32_t(i);
    const auto start = std::chrono::steady_clock::now();
    if (vk_send(task, dest, mbx, &m) != 0) return fail("send", task);
    mbx_msg r;
    for (;;) {
      r = mbx_msg{};
      r.body = back.data();
      r.size = uint16_t(back.size());
      if (vk_mbx_take(task, reply_mbx, &r) == 0) break;
      if (vk_last_error(task) != VK_E_EMPTY) return fail("take", task);
      int index;
      vk_value v;
      if (vk_wait(task, &reply_mbx, 1, &index, &v) != 0) return fail("wait", task);
    }
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(200)) ++slow;
    if (r.id != uint32_t(i) || r.length != len || std::memcmp(back.data(), body.data(), len) != 0) {
      std::printf("wrong at %ld\n", i);
      return 1;
    }
  }
  std::printf("done %ld slow %ld\n", n, slow);
  vk_leave(task);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 3) {
    std::fprintf(stderr, "usage: vq_kernel_client TASK COMMAND [ARGS]\n");
    return 2;
  }
  const std::string cmd = argv[2];
  int16_t task = vk_register(argv[1], "kernel test client");
  if (task < 0) return fail("register", task);
  std::printf("registered %d\n", task);
  if (cmd == "wait") {
    std::vector<vk_ref> refs;
    for (int i = 3; i < argc; ++i) refs.push_back(parse_ref(argv[i]));
    return run_wait(task, refs);
  }
  if (cmd == "write" && argc == 5) {
    vk_ref r = parse_ref(argv[3]);
    vk_value v;
    v.i32 = std::atoi(argv[4]);
    v.i16 = int16_t(v.i32);
    v.f64 = v.i32;
    if (vk_write(task, &r, 1, &v) != 0) return fail("write", task);
    return vk_leave(task) == 0 ? 0 : fail("leave", task);
  }
  if (cmd == "lock" || cmd == "hold-lock") {
    if (vk_lock(task) != 0) return fail("lock", task);
    std::printf("locked\n");
    if (cmd == "hold-lock")
      for (;;) pause();
    if (vk_unlock(task) != 0) return fail("unlock", task);
    return vk_leave(task) == 0 ? 0 : fail("leave", task);
  }
  if (cmd == "echo" && argc == 4) return run_echo(task, parse_ref(argv[3]));
  if (cmd == "ping" && argc == 7)
    return run_ping(task, int16_t(std::atoi(argv[3])), parse_ref(argv[4]), parse_ref(argv[5]), std::atol(argv[6]));
  std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
  return 2;
}
