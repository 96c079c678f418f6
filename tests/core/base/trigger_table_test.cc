// The trigger table: growing at either end, registering with its refusals, trimming and freeing.
#include <gtest/gtest.h>

#include "core/base/trigger_table.h"

namespace {

// The two callbacks return different values so each one can be told apart by address and by
// result.
int32_t first_callback(const vk_value*, int) { return 1; }
int32_t second_callback(const vk_value*, int) { return 2; }

constexpr vk_ref tag(uint16_t type, uint16_t index) { return vk_ref{type, index}; }

// The table is process-wide, which is why it is freed both before and after each test.
class TriggerTable : public testing::Test {
 protected:
  void SetUp() override { trigger_table_free(); }
  void TearDown() override { trigger_table_free(); }
};

TEST_F(TriggerTable, GrowKeepsEntriesAndTheEndEntry) {
  // After growing to two entries, registrations fill indexes 0 and 1. refs keeps one more element
  // than count: the VK_NO_REF end entry.
  ASSERT_TRUE(trigger_table_grow(TRIGGER_AT_END, 2));
  EXPECT_EQ(trigger_register(tag(5, 1), first_callback), 0);
  EXPECT_EQ(trigger_register(tag(5, 2), second_callback), 1);
  // Aliases come in front of what is there.
  ASSERT_TRUE(trigger_table_grow(TRIGGER_AT_FRONT, 1));
  trigger_table& t = triggers();
  ASSERT_EQ(t.count, 3);
  ASSERT_EQ(t.refs.size(), 4u);
  EXPECT_EQ(t.refs[0], VK_NO_REF);
  EXPECT_EQ(t.refs[1], tag(5, 1));
  EXPECT_EQ(t.callbacks[2], &second_callback);
  EXPECT_EQ(t.refs[3], VK_NO_REF);
  // The front entry is the first empty one.
  EXPECT_EQ(trigger_register(tag(0, 9), first_callback), 0);
  ASSERT_TRUE(trigger_table_grow(TRIGGER_AT_END, 1));
  EXPECT_EQ(t.refs[1], tag(5, 1));
  EXPECT_EQ(t.refs[4], VK_NO_REF);
}

struct refusal_case {
  const char* what;
  vk_ref ref;
};

class TriggerRefusal : public TriggerTable, public testing::WithParamInterface<refusal_case> {};

// A refused registration returns -1 and leaves the next free entry, index 1, empty.
TEST_P(TriggerRefusal, RefusesWithoutStoring) {
  ASSERT_TRUE(trigger_table_grow(TRIGGER_AT_END, 2));
  ASSERT_EQ(trigger_register(tag(5, 1), first_callback), 0);
  EXPECT_EQ(trigger_register(GetParam().ref, second_callback), -1) << GetParam().what;
  EXPECT_EQ(triggers().refs[1], VK_NO_REF);
}

INSTANTIATE_TEST_SUITE_P(Cases, TriggerRefusal,
                         testing::Values(refusal_case{"no tag", VK_NO_REF},
                                         refusal_case{"type half -1", tag(0xFFFF, 3)},
                                         refusal_case{"already in the table", tag(5, 1)}));

// With count 1, refs[1] is the end entry, so a second registration must be refused rather than
// overwrite it.
TEST_F(TriggerTable, FullTableRefusesInsteadOfWritingTheEndEntry) {
  ASSERT_TRUE(trigger_table_grow(TRIGGER_AT_END, 1));
  ASSERT_EQ(trigger_register(tag(5, 1), first_callback), 0);
  EXPECT_EQ(trigger_register(tag(5, 2), first_callback), -1);
  EXPECT_EQ(triggers().refs[1], VK_NO_REF);
}

// Trim sets count to the index of the first empty entry: four entries with two used become 2.
// Trimming again changes nothing.
TEST_F(TriggerTable, TrimCutsAtTheFirstEmptyEntry) {
  ASSERT_TRUE(trigger_table_grow(TRIGGER_AT_END, 4));
  ASSERT_EQ(trigger_register(tag(5, 1), first_callback), 0);
  ASSERT_EQ(trigger_register(tag(5, 2), first_callback), 1);
  trigger_table_trim();
  EXPECT_EQ(triggers().count, 2);
  trigger_table_trim();
  EXPECT_EQ(triggers().count, 2);
}

TEST_F(TriggerTable, TrimOfAnEmptyTableFreesIt) {
  ASSERT_TRUE(trigger_table_grow(TRIGGER_AT_END, 3));
  // Trimming a table with no used entries frees it entirely and also zeroes mailbox_count.
  triggers().mailbox_count = 3;
  trigger_table_trim();
  EXPECT_EQ(triggers().count, 0);
  EXPECT_EQ(triggers().mailbox_count, 0);
  EXPECT_TRUE(triggers().refs.empty());
}

}  // namespace
