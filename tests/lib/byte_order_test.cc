// The bounded little-endian reader: reads that end exactly at the end of the bytes succeed, reads
// one byte short fail without moving the cursor (methods) or fail for good (le_read_ functions).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/byte_order.h"

namespace {

// One table row: the bytes a fresh reader is built over, a read to run on it, whether that read
// must succeed, and where the cursor must stand afterwards; every failing case expects the cursor
// still at 0.
struct read_case {
  const char* name;
  std::vector<uint8_t> bytes;
  std::function<bool(le_reader&)> read;
  bool ok;
  size_t pos_after;  // where the cursor stands after the read
};

// True only when two bytes were there and their little-endian value equals want: {0x34, 0x12}
// reads as 0x1234.
bool read_u16(le_reader& r, uint16_t want) {
  uint16_t v = 0;
  return r.u16(v) && v == want;
}

// The cases come in pairs, one whose bytes end exactly where the read ends and one a byte short.
// Texts need their NUL: {' ', 'a', 0} read with blanks kept and a limit of 1 yields " " yet leaves
// the cursor at 3, so a cut text still consumes everything up to its NUL, and skipped leading
// blanks count toward the cursor (5 in the blanks-skipped case).
std::vector<read_case> read_cases() {
  return {
      {"u8 at the end", {0x7F}, [](le_reader& r) { uint8_t v = 0; return r.u8(v) && v == 0x7F; }, true, 1},
      {"u8 of nothing", {}, [](le_reader& r) { uint8_t v = 0; return r.u8(v); }, false, 0},
      {"u16 exact", {0x34, 0x12}, [](le_reader& r) { return read_u16(r, 0x1234); }, true, 2},
      {"u16 one short", {0x34}, [](le_reader& r) { return read_u16(r, 0x1234); }, false, 0},
      {"u32 exact", {0x78, 0x56, 0x34, 0x12},
       [](le_reader& r) { uint32_t v = 0; return r.u32(v) && v == 0x12345678u; }, true, 4},
      {"u32 one short", {0x78, 0x56, 0x34}, [](le_reader& r) { uint32_t v = 0; return r.u32(v); }, false, 0},
      {"bytes exact", {1, 2, 3},
       [](le_reader& r) { uint8_t out[3] = {}; return r.bytes(out, 3) && out[2] == 3; }, true, 3},
      {"bytes one short", {1, 2}, [](le_reader& r) { uint8_t out[3] = {}; return r.bytes(out, 3); }, false, 0},
      {"skip exact", {1, 2}, [](le_reader& r) { return r.skip(2); }, true, 2},
      {"skip one short", {1, 2}, [](le_reader& r) { return r.skip(3); }, false, 0},
      {"text ending at the last byte", {'a', 'b', 0},
       [](le_reader& r) { std::string_view v; return r.text(v) && v == "ab"; }, true, 3},
      {"text without its NUL", {'a', 'b'}, [](le_reader& r) { std::string_view v; return r.text(v); }, false, 0},
      {"empty text", {0}, [](le_reader& r) { std::string_view v = "x"; return r.text(v) && v.empty(); }, true, 1},
      {"text of nothing", {}, [](le_reader& r) { std::string_view v; return r.text(v); }, false, 0},
      {"text with blanks skipped", {' ', '\t', 'a', 'b', 0},
       [](le_reader& r) { std::string v; return r.text(v, true) && v == "ab"; }, true, 5},
      {"text with blanks kept, cut to one", {' ', 'a', 0},
       [](le_reader& r) { std::string v; return r.text(v, false, 1) && v == " "; }, true, 3},
  };
}

// Each case gets its own reader, so one case's cursor never leaks into the next; left() must agree
// with the cursor, and a short read through a method must leave both where they were.
TEST(LeReader, MethodsReadUpToTheEndAndLeaveTheCursorOnAShortRead) {
  for (const read_case& c : read_cases()) {
    le_reader r(c.bytes);
    EXPECT_EQ(c.read(r), c.ok) << c.name;
    EXPECT_EQ(r.pos, c.pos_after) << c.name;
    EXPECT_EQ(r.left(), c.bytes.size() - c.pos_after) << c.name;
    EXPECT_TRUE(r.ok) << c.name;  // the methods never clear ok
  }
}

TEST(LeReader, AShortReadOfTheFunctionsGivesZeroAndEveryLaterReadFails) {
  // The u16 takes 0x01, 0x00 and gives 1; three 0xFF bytes remain, one short of the u32 that
  // follows.
  const std::vector<uint8_t> bytes = {0x01, 0x00, 0xFF, 0xFF, 0xFF};
  le_reader r(bytes);
  EXPECT_EQ(le_read_u16(r), 1);
  EXPECT_EQ(le_read_u32(r), 0u);  // three bytes left
  EXPECT_FALSE(r.ok);
  // A failed reader stays failed: later reads give 0 even when the bytes would be there.
  EXPECT_EQ(le_read_u16(r), 0);  // two would be there, but the reader has failed
  uint8_t out[2] = {9, 9};
  // A read on the failed reader zero-fills the output, overwriting the 9s, and does not advance
  // the cursor.
  le_read_bytes(r, out, 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  // Only the first u16 moved the cursor.
  EXPECT_EQ(r.pos, 2u);
}

TEST(LeReader, FixedTextsReadExactlyToTheEnd) {
  const std::vector<uint8_t> bytes = {'a', 'b', 0, 'z', 'c', 'd'};
  le_reader r(bytes);
  // Width 4 over "ab\0z": the text ends at the NUL, but the cursor passes all four bytes, so the
  // next read starts at 'c'.
  EXPECT_EQ(le_read_text(r, 4), "ab");  // stops at the NUL, consumes the whole field
  EXPECT_EQ(le_read_text(r, 2), "cd");  // a field without NUL, ending at the last byte
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.left(), 0u);
  EXPECT_EQ(le_read_text(r, 1), "");
  EXPECT_FALSE(r.ok);
}

TEST(LeReader, AStartBeyondTheEndReadsNothing) {
  const std::vector<uint8_t> bytes = {1, 2};
  // A starting position of 5 in two bytes: the reader clamps to the end, so left() is 0 and here()
  // points just past the last byte.
  le_reader r(bytes.data(), bytes.size(), 5);
  EXPECT_EQ(r.left(), 0u);
  EXPECT_EQ(r.here(), bytes.data() + bytes.size());
  uint8_t v = 0;
  EXPECT_FALSE(r.u8(v));
  std::string_view t;
  EXPECT_FALSE(r.text(t));
  EXPECT_EQ(le_read_u16(r), 0);
  EXPECT_FALSE(r.ok);
}

}  // namespace
