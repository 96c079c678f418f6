// The handle table: slots in order of first use, freed slots reused only at capacity, growth by
// 500, stale handles refused, and a freed record's slot released.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/protocol/client_handles.h"
#include "platform/kernel/kernel.h"

namespace {

class Handles : public testing::Test {
 protected:
  void SetUp() override {
    vk_config c;
    std::string error;
    ASSERT_EQ(vk_create_private(c, &error), 0) << error;
    handle_table_free();
  }
  void TearDown() override {
    handle_table_free();
    vk_detach();
  }
  char records[1200][8] = {};
};

TEST_F(Handles, FreedSlotsAreReusedOnlyAtCapacity) {
  std::vector<client_handle> h;
  for (int i = 0; i < 3; ++i) h.push_back(handle_alloc(records[i]));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(handle_slot(h[i]), i);
  EXPECT_NE(h[0], 0u);  // slot 0 still makes a nonzero handle
  handle_release(h[1]);
  const char* key = nullptr;
  EXPECT_EQ(handle_lookup(h[1], &key), nullptr);
  EXPECT_STREQ(key, "ERR_CORRUPT_HANDLE");
  EXPECT_EQ(handle_next_slot(), 3);
  for (int i = 3; i < 500; ++i) EXPECT_EQ(handle_slot(handle_alloc(records[i])), i);
  EXPECT_EQ(handle_next_slot(), 1);
  EXPECT_EQ(handle_slot(handle_alloc(records[500])), 1);
  EXPECT_EQ(handle_slot(handle_alloc(records[501])), 500);  // the table grew
  EXPECT_EQ(handle_lookup(handle_alloc(records[502]), &key), records[502]);
}

TEST_F(Handles, StaleAndForeignHandlesAreRefused) {
  client_handle h = handle_alloc(records[0]);
  const char* key = nullptr;
  EXPECT_EQ(handle_lookup(h ^ 0xFFFF, &key), nullptr);
  EXPECT_STREQ(key, "ERR_HISTORIAN_RESTARTED");
  EXPECT_EQ(handle_lookup((40u << 16) | 1u, &key), nullptr);
  EXPECT_STREQ(key, "ERR_CORRUPT_HANDLE");
  handle_release_record(records[0]);
  EXPECT_EQ(handle_lookup(h, &key), nullptr);
  EXPECT_STREQ(key, "ERR_CORRUPT_HANDLE");
  handle_table_free();
  EXPECT_EQ(handle_lookup(h, &key), nullptr);
  EXPECT_STREQ(key, "ERR_HISTORIAN_RESTARTED");
}

// Each handle has a salt of its own: knowing one handle tells nothing of its neighbours'.
TEST_F(Handles, EveryHandleHasASaltOfItsOwn) {
  std::set<uint32_t> salts;
  for (int i = 0; i < 1000; ++i) {
    const client_handle h = handle_alloc(records[i]);
    EXPECT_EQ(handle_slot(h), i);
    salts.insert(h & 0xFFFF);
    const char* key = nullptr;
    // The same slot with a neighbour's salt is refused.
    const uint32_t other_salt = (h & 0xFFFF) % 0xFFFF + 1;
    EXPECT_EQ(handle_lookup((h & 0xFFFF0000u) | other_salt, &key), nullptr);
  }
  EXPECT_EQ(salts.count(0), 0u);
  EXPECT_GT(salts.size(), 950u);
}

}  // namespace
