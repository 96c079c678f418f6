// Held messages: copies of header and body, replayed in order.
#include "core/protocol/held_sends.h"

#include <vector>

#include "core/base/task_state.h"
#include "core/base/task_status.h"
#include "lib/hs_send.h"

namespace {

// A kept message owns a copy of the body bytes, so it no longer depends on the caller's buffer;
// member -1 means no group member's answer can stand in for it.
struct held_message {
  int16_t dest = 0;
  vk_ref mailbox = VK_NO_REF;
  mbx_msg header{};
  std::vector<uint8_t> body;
  send_way way = send_way::reply;
  int member = -1;
};

// While holding is set, hist_send keeps messages instead of sending them; member is stamped onto
// each reply kept.
struct held_state {
  bool holding = false;
  int member = -1;
  std::vector<held_message> kept;
};

held_state& held() {
  static held_state s;
  return s;
}

// Replies are sent under the kernel lock, and a failure there becomes the kernel's last error,
// read before unlocking.
int send_now(int16_t dest, vk_ref mailbox, mbx_msg h, uint32_t length, send_way way) {
  const int16_t own = hist_task().task_number;
  if (way == send_way::pieces) return hs_send_chunked(own, dest, mailbox, h, length);
  if (way == send_way::push) return vk_send(own, dest, mailbox, &h);
  vk_lock(own);
  int rc = vk_send(own, dest, mailbox, &h);
  if (rc != 0) rc = vk_last_error(own);
  vk_unlock(own);
  return rc;
}

}  // namespace

int hist_send(int16_t dest_task, vk_ref mailbox, const mbx_msg& header, uint32_t length, send_way way) {
  held_state& s = held();
  if (!s.holding) return send_now(dest_task, mailbox, header, length, way);
  held_message m;
  m.dest = dest_task;
  m.mailbox = mailbox;
  m.header = header;
  const auto* bytes = static_cast<const uint8_t*>(header.body);
  if (bytes) m.body.assign(bytes, bytes + length);
  m.way = way;
  // Pushed rows carry no member, so the answer callback never skips them.
  m.member = way == send_way::push ? -1 : s.member;
  s.kept.push_back(std::move(m));
  return 0;
}

bool sends_held() { return held().holding; }

void sends_hold() { held().holding = true; }

void held_sends_member(int member) { held().member = member; }

void sends_release(const std::function<bool(int member)>& answer) {
  held_state& s = held();
  s.holding = false;
  s.member = -1;
  // Moving the list out first means a send made during the replay (holding is already off) goes
  // out at once.
  std::vector<held_message> kept = std::move(s.kept);
  s.kept.clear();
  for (held_message& m : kept) {
    if (m.member >= 0 && answer && answer(m.member)) continue;
    // Point the header back at the kept copy; an empty copy goes with a null body.
    m.header.body = m.body.empty() ? nullptr : m.body.data();
    const int rc = send_now(m.dest, m.mailbox, m.header, static_cast<uint32_t>(m.body.size()), m.way);
    // Failed pushes go unreported.
    if (rc != 0 && m.way != send_way::push) report_key("ERR_WRITEMBX", key_log::yes, STATUS_ERROR, rc);
  }
}
