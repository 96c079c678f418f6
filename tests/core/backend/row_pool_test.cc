// The row-buffer pool: standard and oversized chunks, rounding, the refusal limit, ownership,
// and the buffers of two statements overlapping.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "core/backend/backend.h"
#include "core/backend/row_pool.h"
#include "tests/core/svda_fixture.h"

namespace {

class RowPool : public ::testing::Test {
 protected:
  void SetUp() override { sv_pool_release(); }
  void TearDown() override { sv_pool_release(); }
};

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST_F(RowPool, ChunksRoundingAndReset) {
  uint8_t* a = static_cast<uint8_t*>(sv_pool_alloc(5));
  uint8_t* b = static_cast<uint8_t*>(sv_pool_alloc(1));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(b, a + 8) << "in use grows by the next multiple of 8";
  EXPECT_EQ(addr(a) % 8, 0u);
  sv_pool_stats st = sv_pool_stat();
  EXPECT_EQ(st.chunks, 1);
  EXPECT_EQ(st.capacity, SV_POOL_CHUNK_BYTES);
  EXPECT_EQ(st.in_use, 16u);

  // What does not fit the rest of a chunk opens a new one at the front.
  uint8_t* c = static_cast<uint8_t*>(sv_pool_alloc(SV_POOL_CHUNK_BYTES - 8));
  EXPECT_EQ(sv_pool_stat().chunks, 2);
  EXPECT_EQ(sv_pool_alloc(8), c + SV_POOL_CHUNK_BYTES - 8) << "the first chunk with room, newest first";
  EXPECT_EQ(sv_pool_alloc(16), a + 16) << "the newest chunk is full: the older one serves";
  sv_pool_reset();
  EXPECT_EQ(sv_pool_alloc(1), c) << "after a reset the newest chunk serves first";
  EXPECT_EQ(sv_pool_stat().chunks, 2);
}

TEST_F(RowPool, OversizedRequestsAndTheLimit) {
  uint8_t* small = static_cast<uint8_t*>(sv_pool_alloc(100));
  uint8_t* big = static_cast<uint8_t*>(sv_pool_alloc(SV_POOL_CHUNK_BYTES + 1));
  ASSERT_NE(big, nullptr);
  sv_pool_stats st = sv_pool_stat();
  EXPECT_EQ(st.chunks, 2);
  EXPECT_EQ(st.capacity, SV_POOL_CHUNK_BYTES + SV_POOL_CHUNK_BYTES + 1) << "a chunk of exactly the request";
  EXPECT_EQ(sv_pool_alloc(8), small + 104) << "the oversized chunk is full";
  sv_pool_reset();
  EXPECT_EQ(sv_pool_alloc(64), big) << "after a reset it serves requests that fit, before older chunks";

  EXPECT_NE(sv_pool_alloc(SV_POOL_REQUEST_MAX), nullptr);
  EXPECT_EQ(sv_pool_alloc(SV_POOL_REQUEST_MAX + 1), nullptr);
}

TEST_F(RowPool, OwnsTheWholeDataAreaAndItsEnd) {
  uint8_t* a = static_cast<uint8_t*>(sv_pool_alloc(1));
  EXPECT_EQ(sv_pool_owns(a), 1);
  EXPECT_EQ(sv_pool_owns(a + SV_POOL_CHUNK_BYTES), 1) << "one past the last byte counts";
  EXPECT_EQ(sv_pool_owns(a + SV_POOL_CHUNK_BYTES + 1), 0);
  EXPECT_EQ(sv_pool_owns(a - 1), 0);
  int on_stack = 0;
  EXPECT_EQ(sv_pool_owns(&on_stack), 0);
}

// The result buffers of two statements: the second allocation hands out the first one's
// addresses again, and the first descriptor's buffers now show the second one's data.
TEST_F(RowPool, BuffersOfTwoStatementsOverlap) {
  svda_ptr first = make_descriptor(sv_backend_layout,
                                   {{SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 20, 0, "N"},
                                    {SVDA_FLOAT, 8, SVDA_CLASS_NUMBER, 15, 0, "V"}},
                                   0);
  svda_ptr second = make_descriptor(sv_backend_layout,
                                    {{SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 20, 0, "N"},
                                     {SVDA_FLOAT, 8, SVDA_CLASS_NUMBER, 15, 0, "V"}},
                                    0);
  ASSERT_EQ(sv_alloc_rows(first.get(), 10), 0);
  EXPECT_EQ(sv_pool_stat().chunks, 1) << "the first allocation makes one standard chunk";
  EXPECT_EQ(first->capacity, 10);
  // Indicators first, one block for all columns: 10 rows x 2 bytes x 2 columns.
  uint8_t* base = static_cast<uint8_t*>(first->var[0].ind);
  EXPECT_EQ(static_cast<uint8_t*>(first->var[1].ind), base + 20);
  EXPECT_EQ(first->var[0].data, base + 40);
  EXPECT_EQ(first->var[1].data, base + 40 + 224) << "10 rows of 22 bytes, rounded up to 8";
  for (int c = 0; c < 2; ++c) EXPECT_EQ(addr(first->var[c].data) % 8, 0u);

  ASSERT_EQ(sv_alloc_rows(second.get(), 10), 0);
  EXPECT_EQ(sv_pool_stat().chunks, 1);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(second->var[c].data, first->var[c].data);
    EXPECT_EQ(second->var[c].ind, first->var[c].ind);
  }
  second->var[0].data[0] = 'Z';
  EXPECT_EQ(first->var[0].data[0], 'Z');

  // In the client-server layout the indicators take 4 bytes a row.
  svda_ptr wide = make_descriptor(test_layout_client_server,
                                  {{SVDA_ANALOG, 2, 0, 0, 0, "A"}, {SVDA_ANALOG, 2, 0, 0, 0, "B"}}, 0);
  ASSERT_EQ(sv_alloc_rows(wide.get(), 3), 0);
  EXPECT_EQ(static_cast<uint8_t*>(wide->var[1].ind), static_cast<uint8_t*>(wide->var[0].ind) + 12);
  EXPECT_EQ(wide->var[0].data, static_cast<uint8_t*>(wide->var[0].ind) + 24);
}

// Allocating the same descriptor again, with more rows or fewer, never gives two of its own
// buffers the same memory.
TEST_F(RowPool, OneDescriptorsBuffersNeverOverlap) {
  svda_ptr d = make_descriptor(sv_backend_layout,
                               {{SVDA_MESSAGE, 33, 0, 32, 0, "A"}, {SVDA_LONG_ANALOG, 4, 0, 10, 0, "B"}}, 0);
  for (int32_t rows : {4, 40, 4, 4000, 40}) {
    ASSERT_EQ(sv_alloc_rows(d.get(), rows), 0) << rows;
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    for (int c = 0; c < d->count; ++c) {
      const svda_var& v = d->var[c];
      ranges.emplace_back(addr(v.data), addr(v.data) + rows * svda_row_bytes(v));
      ranges.emplace_back(addr(v.ind), addr(v.ind) + rows * 2);
    }
    for (size_t i = 0; i < ranges.size(); ++i)
      for (size_t j = i + 1; j < ranges.size(); ++j)
        EXPECT_TRUE(ranges[i].second <= ranges[j].first || ranges[j].second <= ranges[i].first)
            << rows << " rows: buffers " << i << " and " << j;
  }
}

TEST_F(RowPool, RequestOverTheCapGivesStatus4) {
  svda_ptr d = make_descriptor(sv_backend_layout, {{SVDA_MESSAGE, 1023, 0, 0, 0, "T"}}, 0);
  // 9999 rows of 1024 bytes is exactly the largest request; one more row is over it.
  ASSERT_EQ(sv_alloc_rows(d.get(), 9999), 0);
  sv_last_error = 123;
  EXPECT_EQ(sv_alloc_rows(d.get(), 10000), HSMEMORY);
  EXPECT_EQ(sv_last_error, 123) << "a refusal by the limit leaves the last error as it was";
  EXPECT_EQ(sv_alloc_rows(d.get(), 0), HSMEMORY);
  EXPECT_EQ(sv_alloc_rows(nullptr, 1), HSMEMORY);
  sv_last_error = 0;
}

}  // namespace
