// The envelope of the historian protocol below the function codes: the piece head of a long
// message (mbx_segment) and the reply head at the start of every reply body, with their
// little-endian layouts and one encoder and decoder each. The 22-byte message header itself is
// platform/kernel/mbx_msg.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---- Pieces of a long message ----
// Offset 0 u32 pieces still to come after this one; offset 4 u32 total length of the joined body;
// offset 8 the data: HS_PIECE_DATA bytes in every piece but the last, the rest in the last.
inline constexpr uint32_t HS_PIECE_DATA = 60000;
inline constexpr uint32_t HS_PIECE_HEAD = 8;
inline constexpr uint32_t HS_PIECE_SIZE = HS_PIECE_DATA + HS_PIECE_HEAD;
// Bodies longer than this go in pieces.
inline constexpr uint32_t HS_SINGLE_MAX = HS_PIECE_DATA;
// The largest joined body a receiver accepts; anything above is refused as absurd.
inline constexpr uint32_t HS_JOIN_MAX = 64u << 20;

struct mbx_segment {
  uint32_t to_come = 0;
  uint32_t total = 0;
};

// The number of pieces for a body of total bytes: total / 60000 rounded up.
inline uint32_t mbx_segment_count(uint32_t total) { return (total + HS_PIECE_DATA - 1) / HS_PIECE_DATA; }

void mbx_segment_encode(const mbx_segment& seg, uint8_t* out);  // writes 8 bytes
// False when fewer than 8 bytes are given.
bool mbx_segment_decode(const uint8_t* in, size_t len, mbx_segment* seg);

// ---- Reply head ----
// Offset 0 i32 database error code; offset 4 u16 text length; offset 6 the text, NUL-terminated,
// at most 250 bytes with its NUL. The reply's data starts right after the NUL.
inline constexpr size_t REPLY_HEAD_FIXED = 6;
inline constexpr size_t REPLY_TEXT_ROOM = 250;  // text with its NUL
inline constexpr size_t REPLY_HEAD_MAX = REPLY_HEAD_FIXED + REPLY_TEXT_ROOM;

struct reply_head {
  int32_t db_error = 0;
  uint16_t text_length = 0;  // the field as sent
  std::string text;          // the characters before the NUL
};

// Writes a head with the given length field and text (cut to 249 characters) into out, which holds
// at least REPLY_HEAD_MAX bytes; returns the bytes written (the data offset).
size_t reply_head_encode(int32_t db_error, uint16_t text_length, std::string_view text, uint8_t* out);
// Reads a head; the text ends at its NUL, which must lie inside the body and within the 250 bytes.
// Returns the offset of the data after the NUL, or 0 when the head is malformed.
size_t reply_head_decode(const uint8_t* body, size_t len, reply_head* head);
