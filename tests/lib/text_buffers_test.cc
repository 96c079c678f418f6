// The text-buffer table: slot growth, the two capacity rules, lengths, and slots outside the table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/text_buffers.h"

namespace {

// Each test starts and ends with an empty table: every slot is freed before and after, so the zero
// slot counts the tests expect hold no matter which test ran before.
class TextBuffers : public testing::Test {
 protected:
  void SetUp() override { textbuf_free_all(); }
  void TearDown() override { textbuf_free_all(); }
};

// Touching slot s grows the table to s + 5 slots: slot 0 gives 5, slot 7 gives 12.
TEST_F(TextBuffers, TableGrowsToSlotPlusFive) {
  EXPECT_EQ(textbuf_slot_count(), 0);
  ASSERT_NE(textbuf_append(0, "a"), nullptr);
  EXPECT_EQ(textbuf_slot_count(), 5);
  ASSERT_NE(textbuf_append(7, "b"), nullptr);
  EXPECT_EQ(textbuf_slot_count(), 12);
  // Growing the table keeps what the old slots held.
  EXPECT_STREQ(textbuf_text(0), "a");
  // The recorded length counts the terminating NUL, so "a" has length 2.
  EXPECT_EQ(textbuf_length(0), 2u);
}

// Reads and length setters on a slot outside the table answer null or zero and add no slots; an
// append or reset on a negative slot or one past textbuf_max_slot is refused with null and also
// adds none.
TEST_F(TextBuffers, GettersAndSettersNeverGrowTheTable) {
  EXPECT_EQ(textbuf_text(-1), nullptr);
  EXPECT_EQ(textbuf_text(3), nullptr);
  EXPECT_EQ(textbuf_length(3), 0u);
  EXPECT_EQ(textbuf_capacity(3), 0u);
  textbuf_set_length(3, 10);
  textbuf_sync_length(3);
  EXPECT_EQ(textbuf_slot_count(), 0);
  EXPECT_EQ(textbuf_reset(-1, 10), nullptr);
  EXPECT_EQ(textbuf_append(textbuf_max_slot + 1, "x"), nullptr);
  EXPECT_EQ(textbuf_slot_count(), 0);
}

// One reset case: the size asked of textbuf_reset and the capacity it must leave.
struct reset_case {
  uint32_t n;
  uint32_t capacity;
};

class TextBufferReset : public TextBuffers, public testing::WithParamInterface<reset_case> {};

// A fresh block is always one whole block more than asked for.
TEST_P(TextBufferReset, AllocatesOneSpareBlock) {
  char* text = textbuf_reset(1, GetParam().n);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(textbuf_capacity(1), GetParam().capacity);
  EXPECT_EQ(textbuf_length(1), 0u);
  EXPECT_EQ(text[0], '\0');
}

// Capacity is whole 1024-byte blocks, rounded up, plus one: 1 gives 1+1 = 2048, 1024 gives 1+1 =
// 2048, 1025 gives 2+1 = 3072, 5119 gives 5+1 = 6144.
INSTANTIATE_TEST_SUITE_P(Cases, TextBufferReset,
                         testing::Values(reset_case{1, 2048}, reset_case{1024, 2048},
                                         reset_case{1025, 3072}, reset_case{5 * 1024 - 1, 6 * 1024}));

// A reset that fits the existing block keeps the larger capacity (100 after 6144 leaves 6144) but
// still empties the text and sets the length to 0.
TEST_F(TextBuffers, ResetNeverShrinks) {
  ASSERT_NE(textbuf_append(2, "keep"), nullptr);
  ASSERT_NE(textbuf_reset(2, 5 * 1024 - 1), nullptr);
  EXPECT_EQ(textbuf_capacity(2), 6u * 1024);
  ASSERT_NE(textbuf_reset(2, 100), nullptr);
  EXPECT_EQ(textbuf_capacity(2), 6u * 1024);
  EXPECT_EQ(textbuf_length(2), 0u);
  EXPECT_STREQ(textbuf_text(2), "");
}

// Each append adds only the text's characters, and the NUL is counted once: three ten-character
// appends give 30 + 1 = 31. Appending a null text empties the slot, leaving length 1.
TEST_F(TextBuffers, AppendCountsTheNul) {
  for (int i = 0; i < 3; ++i) ASSERT_NE(textbuf_append(0, "0123456789"), nullptr);
  EXPECT_EQ(textbuf_length(0), 31u);
  EXPECT_EQ(textbuf_capacity(0), 2048u);
  EXPECT_STREQ(textbuf_text(0), "012345678901234567890123456789");
  ASSERT_NE(textbuf_append(0, nullptr), nullptr);
  EXPECT_EQ(textbuf_length(0), 1u);
  EXPECT_STREQ(textbuf_text(0), "");
}

TEST_F(TextBuffers, AppendGrowsKeepingTheText) {
  // 2046 characters plus the NUL need 2047 bytes, which fit in the first 2048-byte block.
  std::string first(2046, 'a');
  ASSERT_NE(textbuf_append(0, first.c_str()), nullptr);
  EXPECT_EQ(textbuf_length(0), 2047u);
  EXPECT_EQ(textbuf_capacity(0), 2048u);
  // 2048 is no longer below the capacity: the grow rule takes exactly the blocks of 2049 bytes.
  ASSERT_NE(textbuf_append(0, "b"), nullptr);
  EXPECT_EQ(textbuf_capacity(0), 3072u);
  EXPECT_EQ(textbuf_length(0), 2048u);
  EXPECT_EQ(std::string(textbuf_text(0)), first + "b");
}

// One byte-append case: bytes added after "xy" and the capacity expected afterwards.
struct bytes_case {
  uint32_t count;
  uint32_t capacity;
};

class TextBufferBytes : public TextBuffers, public testing::WithParamInterface<bytes_case> {};

// Growth for bytes takes no spare block, and may fill the block exactly.
TEST_P(TextBufferBytes, GrowsToWholeBlocks) {
  // A byte append adds no NUL to the length: "xy" records 2, and each case below records count +
  // 2.
  ASSERT_NE(textbuf_append_bytes(3, "xy", 2), nullptr);
  EXPECT_EQ(textbuf_capacity(3), 2048u);
  std::string bytes(GetParam().count, 'z');
  char* at = textbuf_append_bytes(3, bytes.data(), GetParam().count);
  ASSERT_NE(at, nullptr);
  // The returned pointer is where the new bytes begin, just past the old length.
  EXPECT_EQ(at, textbuf_text(3) + 2);
  EXPECT_EQ(textbuf_length(3), GetParam().count + 2);
  EXPECT_EQ(textbuf_capacity(3), GetParam().capacity);
  EXPECT_EQ(std::memcmp(textbuf_text(3), "xyzz", 4), 0);
}

// Needed bytes round up to whole blocks with no spare: 2+2046 = 2048 stays 2048, 2+2047 = 2049
// gives 3072, 2+4094 = 4096 stays 4096, 2+10000 = 10002 gives 10 blocks, 10240.
INSTANTIATE_TEST_SUITE_P(Cases, TextBufferBytes,
                         testing::Values(bytes_case{2046, 2048}, bytes_case{2047, 3072},
                                         bytes_case{4094, 4096}, bytes_case{10000, 10240}));

// sync_length recounts the length from the text itself: "written directly" is 16 characters plus
// the NUL, 17. An append then continues at that end, and set_length overwrites the recorded length
// without touching the text.
TEST_F(TextBuffers, SyncAndSetLength) {
  char* text = textbuf_reset(4, 50);
  ASSERT_NE(text, nullptr);
  std::strcpy(text, "written directly");
  textbuf_sync_length(4);
  EXPECT_EQ(textbuf_length(4), 17u);
  ASSERT_NE(textbuf_append(4, "!"), nullptr);
  EXPECT_STREQ(textbuf_text(4), "written directly!");
  textbuf_set_length(4, 5);
  EXPECT_EQ(textbuf_length(4), 5u);
}

// A text written past the recorded length (a caller that forgot to sync) must not make an append
// write past the block.
TEST_F(TextBuffers, AppendOutOfStepWithTheLengthStaysInsideTheBlock) {
  char* text = textbuf_reset(0, 1);
  ASSERT_NE(text, nullptr);
  std::memset(text, 'q', 2040);
  text[2040] = '\0';
  // The recorded length is still 0 after the direct write, yet the result holds 2040 + 10 = 2050
  // characters in at least 2051 bytes, so the append joined at the text's real end and grew the
  // block to fit.
  ASSERT_NE(textbuf_append(0, "0123456789"), nullptr);
  EXPECT_GE(textbuf_capacity(0), 2051u);
  EXPECT_EQ(std::strlen(textbuf_text(0)), 2050u);
}

// After free_all, slot 9 reads as null like any slot outside the table.
TEST_F(TextBuffers, FreeAllEmptiesTheTable) {
  ASSERT_NE(textbuf_append(9, "x"), nullptr);
  textbuf_free_all();
  EXPECT_EQ(textbuf_slot_count(), 0);
  EXPECT_EQ(textbuf_text(9), nullptr);
}

}  // namespace
