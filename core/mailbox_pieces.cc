// The piece-joining state and the rules for accepting a piece.
#include "core/mailbox_pieces.h"

#include <cstring>
#include <vector>

#include "lib/hs_envelope.h"
#include "lib/hs_names.h"

namespace {

struct piece_state {
  bool open = false;
  bool accepted = false;     // a piece was accepted in this transfer
  uint32_t last_count = 0;
  uint32_t last_time = 0;
  uint32_t total = 0;
  mbx_msg first{};
  std::vector<uint8_t> joined;  // total + 1 bytes, the last one a NUL
  uint32_t written = 0;
  bool expired = false;  // the transfer of expired_first timed out and was answered
  mbx_msg expired_first{};
};

piece_state& state() {
  static piece_state s;
  return s;
}

uint32_t kernel_ms() {
  vk_time t;
  vk_clock(&t);
  return t.ms;
}

uint32_t (*piece_clock)() = kernel_ms;

bool same_transfer(const mbx_msg& a, const mbx_msg& b) {
  return a.sender == b.sender && a.id == b.id && a.reply == b.reply;
}

void remember_expired() {
  piece_state& s = state();
  mbx_msg first = s.first;
  mailbox_pieces_clear();
  s.expired = true;
  s.expired_first = first;
}

int refuse() {
  mailbox_pieces_clear();
  return PIECE_REFUSED;
}

}  // namespace

void mailbox_pieces_set_clock(uint32_t (*clock)()) { piece_clock = clock ? clock : kernel_ms; }

void mailbox_pieces_clear() {
  piece_state& s = state();
  s.open = false;
  s.accepted = false;
  s.last_count = 0;
  s.last_time = 0;
  s.total = 0;
  s.written = 0;
  s.expired = false;
  s.joined.clear();
  s.joined.shrink_to_fit();
}

bool mailbox_transfer_open() { return state().open; }

bool mailbox_pieces_expire() {
  piece_state& s = state();
  if (!s.open || piece_clock() - s.last_time <= PIECE_TIMEOUT_COUNTS) return false;
  remember_expired();
  return true;
}

int mailbox_piece_take(const mbx_msg& header, const uint8_t* body, size_t length) {
  piece_state& s = state();
  // Only an EXEC travels in pieces, but a body of any code that begins with a u32 of 0 reads as a
  // last piece: outside a transfer it is refused, within one it must belong to the transfer.
  const bool zero_start = length >= 4 && body[0] == 0 && body[1] == 0 && body[2] == 0 && body[3] == 0;
  if (header.code != FNC_HS_EXEC && !zero_start) return PIECE_PLAIN;
  mbx_segment seg;
  bool has_head = mbx_segment_decode(body, length, &seg);
  bool full_piece = header.code == FNC_HS_EXEC && length == HS_PIECE_SIZE;
  bool last_piece = zero_start;
  if (!full_piece && !last_piece) return PIECE_PLAIN;
  if (!has_head) return s.open ? PIECE_REFUSED : refuse();  // too short for a piece head
  if (s.open && !same_transfer(header, s.first)) {
    // A piece of another client while one transfer is open: refused, the open one goes on.
    return PIECE_REFUSED;
  }
  if (!s.open && s.expired && same_transfer(header, s.expired_first)) return PIECE_DROPPED;
  if (!s.open) {
    s.expired = false;
    if (!full_piece) return PIECE_REFUSED;  // a last piece without its start
    uint32_t count = mbx_segment_count(seg.total);
    if (seg.total <= HS_SINGLE_MAX || seg.total > HS_JOIN_MAX || seg.to_come != count - 1) return PIECE_REFUSED;
    s.open = true;
    s.total = seg.total;
    s.first = header;
    s.joined.assign(size_t(seg.total) + 1, 0);
    s.written = 0;
  } else {
    uint32_t now = piece_clock();
    if (now - s.last_time > PIECE_TIMEOUT_COUNTS) {
      remember_expired();
      return PIECE_TIMED_OUT;
    }
    if (seg.total != s.total || seg.to_come + 1 != s.last_count) return refuse();
  }
  uint32_t data = static_cast<uint32_t>(length - HS_PIECE_HEAD);
  uint32_t left = s.total - s.written;
  // Every piece but the last carries exactly 60000 bytes; the last exactly what is left.
  if (seg.to_come != 0 ? (data != HS_PIECE_DATA || data >= left) : data != left) return refuse();
  std::memcpy(s.joined.data() + s.written, body + HS_PIECE_HEAD, data);
  s.written += data;
  s.last_count = seg.to_come;
  s.last_time = piece_clock();
  s.accepted = true;
  if (seg.to_come != 0) return PIECE_MORE;
  s.open = false;
  return PIECE_COMPLETE;
}

const mbx_msg& mailbox_joined_header() { return state().first; }
const uint8_t* mailbox_joined_body() { return state().joined.data(); }
uint32_t mailbox_joined_length() { return state().written; }
