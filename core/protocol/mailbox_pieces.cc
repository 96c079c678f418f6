// The piece-joining state, one transfer per sender, and the rules for accepting a piece.
#include "core/protocol/mailbox_pieces.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/protocol/request_limits.h"
#include "lib/hs_envelope.h"
#include "lib/hs_names.h"
#include "platform/kernel/kernel.h"

namespace {

struct transfer {
  uint32_t last_count = 0;
  uint32_t last_time = 0;
  uint32_t total = 0;
  mbx_msg first{};
  std::vector<uint8_t> joined;  // the data so far
};

uint32_t kernel_ms() {
  vk_time t;
  vk_clock(&t);
  return t.ms;
}

struct piece_state {
  std::unordered_map<uint16_t, transfer> open;     // by sender
  std::unordered_map<uint16_t, mbx_msg> expired;   // a sender's transfer answered as timed out
  size_t bytes = 0;                                // held by the open transfers
  mbx_msg completed_first{};
  std::vector<uint8_t> completed;  // the joined request and a NUL
  const char* refusal = "ERR_INVTOUTMBX";
  uint32_t (*clock)() = kernel_ms;  // the pieces' times: the kernel's milliseconds, or a test's
};

piece_state& state() {
  static piece_state s;
  return s;
}

bool same_transfer(const mbx_msg& a, const mbx_msg& b) {
  return a.sender == b.sender && a.id == b.id && a.reply == b.reply;
}

// Whether the sender is still registered with the kernel; when that cannot be told, it counts as
// present.
bool sender_present(int16_t own_task, uint16_t sender) {
  return vk_task_registered(own_task, static_cast<int16_t>(sender)) != 0;
}

void drop(uint16_t sender) {
  piece_state& s = state();
  auto it = s.open.find(sender);
  if (it == s.open.end()) return;
  s.bytes -= it->second.joined.size();
  s.open.erase(it);
}

int refuse(const char* key) {
  state().refusal = key;
  return PIECE_REFUSED;
}

int refuse_and_drop(uint16_t sender, const char* key) {
  drop(sender);
  return refuse(key);
}

}  // namespace

void mailbox_pieces_set_clock(uint32_t (*clock)()) { state().clock = clock ? clock : kernel_ms; }

void mailbox_pieces_clear() {
  piece_state& s = state();
  s.open.clear();
  s.expired.clear();
  s.bytes = 0;
  mailbox_joined_release();
}

void mailbox_joined_release() {
  piece_state& s = state();
  s.completed.clear();
  s.completed.shrink_to_fit();
}

bool mailbox_transfer_open() { return !state().open.empty(); }
const char* mailbox_piece_refusal() { return state().refusal; }

std::vector<expired_transfer> mailbox_pieces_expire(int16_t own_task) {
  piece_state& s = state();
  std::vector<expired_transfer> expired;
  const uint32_t now = s.clock();
  for (auto it = s.open.begin(); it != s.open.end();) {
    const bool present = sender_present(own_task, it->first);
    if (present && now - it->second.last_time <= PIECE_TIMEOUT_COUNTS) {
      ++it;
      continue;
    }
    if (present) s.expired[it->first] = it->second.first;
    expired.push_back({it->second.first, !present});
    s.bytes -= it->second.joined.size();
    it = s.open.erase(it);
  }
  return expired;
}

int assemble_segment(const mbx_msg& header, const uint8_t* body, size_t length) {
  piece_state& s = state();
  // Only an EXEC travels in pieces, but a body of any code that begins with a u32 of 0 reads as a
  // last piece: outside a transfer it is refused, within one it must belong to the transfer.
  const bool zero_start = length >= 4 && body[0] == 0 && body[1] == 0 && body[2] == 0 && body[3] == 0;
  if (header.code != FNC_HS_EXEC && !zero_start) return PIECE_PLAIN;
  mbx_segment seg;
  const bool has_head = mbx_segment_decode(body, length, &seg);
  const bool full_piece = header.code == FNC_HS_EXEC && length == HS_PIECE_SIZE;
  const bool last_piece = zero_start;
  if (!full_piece && !last_piece) return PIECE_PLAIN;
  if (!has_head) return refuse("ERR_INVTOUTMBX");  // too short for a piece head; a transfer goes on
  const uint16_t sender = header.sender;
  const bool first_piece = full_piece && seg.total > 0 && seg.to_come == mbx_segment_count(seg.total) - 1;
  auto it = s.open.find(sender);
  if (it != s.open.end() && !same_transfer(header, it->second.first)) {
    // The sender gave its older transfer up when it starts another; any other piece belongs nowhere.
    if (!first_piece) return refuse("ERR_INVTOUTMBX");
    drop(sender);
    it = s.open.end();
  }
  if (it == s.open.end()) {
    auto gone = s.expired.find(sender);
    if (gone != s.expired.end() && same_transfer(header, gone->second)) return PIECE_DROPPED;
    if (gone != s.expired.end()) s.expired.erase(gone);
    if (!full_piece) return refuse("ERR_INVTOUTMBX");  // a last piece without its start
    if (seg.total <= HS_SINGLE_MAX || seg.total > HS_JOIN_MAX) return refuse("ERR_PIECE_TOTAL");
    if (!first_piece) return refuse("ERR_INVTOUTMBX");
    transfer fresh;
    fresh.total = seg.total;
    fresh.first = header;
    it = s.open.emplace(sender, std::move(fresh)).first;
  } else {
    if (s.clock() - it->second.last_time > PIECE_TIMEOUT_COUNTS) {
      s.expired[sender] = it->second.first;
      drop(sender);
      return PIECE_TIMED_OUT;
    }
    if (seg.total != it->second.total || seg.to_come + 1 != it->second.last_count)
      return refuse_and_drop(sender, "ERR_PIECE_ORDER");
  }
  transfer& t = it->second;
  const uint32_t data = static_cast<uint32_t>(length - HS_PIECE_HEAD);
  const uint32_t left = t.total - static_cast<uint32_t>(t.joined.size());
  // Every piece but the last carries exactly 60000 bytes; the last exactly what is left.
  if (seg.to_come != 0 ? (data != HS_PIECE_DATA || data >= left) : data != left)
    return refuse_and_drop(sender, "ERR_PIECE_ORDER");
  if (s.bytes + data > transfer_memory_max()) return refuse_and_drop(sender, "ERR_PIECE_MEMORY");
  t.joined.insert(t.joined.end(), body + HS_PIECE_HEAD, body + length);
  s.bytes += data;
  t.last_count = seg.to_come;
  t.last_time = s.clock();
  if (seg.to_come != 0) return PIECE_MORE;
  s.completed_first = t.first;
  s.completed = std::move(t.joined);
  s.completed.push_back(0);
  s.bytes -= s.completed.size() - 1;
  s.open.erase(it);
  return PIECE_COMPLETE;
}

const mbx_msg& mailbox_joined_header() { return state().completed_first; }
const uint8_t* mailbox_joined_body() { return state().completed.data(); }
uint32_t mailbox_joined_length() {
  const size_t n = state().completed.size();
  return n == 0 ? 0 : static_cast<uint32_t>(n - 1);
}
