// Encoders and decoders of the piece head and the reply head.
#include "lib/hs_envelope.h"

#include <cstring>

#include "lib/byte_order.h"

// The 8-byte piece head: pieces still to come at offset 0 and the joined total at offset 4, both
// little-endian.
void mbx_segment_encode(const mbx_segment& seg, uint8_t* out) {
  le_set_u32(out, seg.to_come);
  le_set_u32(out + 4, seg.total);
}

bool mbx_segment_decode(const uint8_t* in, size_t len, mbx_segment* seg) {
  if (len < HS_PIECE_HEAD) return false;
  seg->to_come = le_get_u32(in);
  seg->total = le_get_u32(in + 4);
  return true;
}

// Text is cut to 249 characters so the NUL fits the 250-byte room. text_length is written as
// given. Returns 6 + n + 1, so "ok" gives 9.
size_t reply_head_encode(int32_t db_error, uint16_t text_length, std::string_view text, uint8_t* out) {
  le_set_u32(out, static_cast<uint32_t>(db_error));
  le_set_u16(out + 4, text_length);
  size_t n = text.size() < REPLY_TEXT_ROOM - 1 ? text.size() : REPLY_TEXT_ROOM - 1;
  if (n) std::memcpy(out + REPLY_HEAD_FIXED, text.data(), n);
  out[REPLY_HEAD_FIXED + n] = 0;
  return REPLY_HEAD_FIXED + n + 1;
}

size_t reply_head_decode(const uint8_t* body, size_t len, reply_head* head) {
  // At least one byte past the fixed 6 is needed for the NUL. The search stops at 250 bytes or the
  // body end, and head is filled only once the NUL is found.
  if (len <= REPLY_HEAD_FIXED) return 0;
  size_t room = len - REPLY_HEAD_FIXED;
  if (room > REPLY_TEXT_ROOM) room = REPLY_TEXT_ROOM;
  const void* nul = std::memchr(body + REPLY_HEAD_FIXED, 0, room);
  if (!nul) return 0;
  size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (body + REPLY_HEAD_FIXED));
  head->db_error = static_cast<int32_t>(le_get_u32(body));
  head->text_length = le_get_u16(body + 4);
  head->text.assign(reinterpret_cast<const char*>(body + REPLY_HEAD_FIXED), n);
  return REPLY_HEAD_FIXED + n + 1;
}
