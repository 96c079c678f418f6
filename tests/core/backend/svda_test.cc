// Descriptor records: creation, heap row buffers (growing with the capacity), copies, clones,
// indicator widths of the two layouts and the zeroing allocator.
#include <gtest/gtest.h>

#include <cstring>

#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"
#include "core/backend/row_pool.h"
#include "core/backend/svda.h"
#include "tests/core/svda_fixture.h"

namespace {

class Svda : public ::testing::Test {
 protected:
  void SetUp() override { sv_last_error = 0; }
  void TearDown() override {
    zalloc_fail_after(-1);
    sv_layout_use(nullptr);
    sv_pool_release();
  }
};

// Writes every byte that the buffers of `rows` rows must hold: under AddressSanitizer a buffer
// that is too small fails here.
void touch_all(SVDA* d, int32_t rows) {
  for (int32_t c = 0; c < d->count; ++c) {
    svda_var& v = d->var[c];
    std::memset(v.data, 0xA5, size_t(rows) * svda_row_bytes(v));
    std::memset(v.ind, 0x5A, size_t(rows) * d->layout->indicator_bytes);
  }
}

TEST_F(Svda, NewIsZeroed) {
  svda_ptr d(svda_new(3));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->layout, &sv_backend_layout);
  EXPECT_EQ(d->count, 3);
  EXPECT_EQ(d->capacity, 0);
  EXPECT_EQ(d->rows, 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(d->var[c].data, nullptr);
    EXPECT_EQ(d->var[c].width, 0);
    EXPECT_EQ(d->var[c].name[0], 0);
  }
  svda_ptr none(svda_new(0));
  EXPECT_NE(none, nullptr) << "the header alone";
  EXPECT_EQ(svda_new(-1), nullptr);
  EXPECT_EQ(svda_new(SVDA_MAX_COLUMNS + 1), nullptr);
}

TEST_F(Svda, HeapRowsSizedByWidthOrLength) {
  svda_ptr d = make_descriptor(sv_backend_layout,
                               {{SVDA_MESSAGE, 31, SVDA_CLASS_CHARACTER, 30, 0, "T"},
                                {SVDA_ANALOG, 2, SVDA_CLASS_DATE, 19, 0, "D"}},
                               4);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->capacity, 4);
  EXPECT_EQ(svda_row_bytes(d->var[0]), 32u);
  EXPECT_EQ(svda_row_bytes(d->var[1]), 20u);
  touch_all(d.get(), 4);
  EXPECT_EQ(svda_alloc_rows(d.get(), 0), HSMEMORY);
}

TEST_F(Svda, GrowingTheCapacityGrowsTheBuffers) {
  svda_ptr d = make_descriptor(sv_backend_layout, {{SVDA_MESSAGE, 9, 0, 8, 0, "T"}, {SVDA_FLOAT, 8, 0, 8, 0, "F"}}, 2);
  ASSERT_EQ(svda_alloc_rows(d.get(), 50), 0);
  EXPECT_EQ(d->capacity, 50);
  touch_all(d.get(), 50);
  // Fewer rows keep the buffers.
  uint8_t* data = d->var[0].data;
  ASSERT_EQ(svda_alloc_rows(d.get(), 10), 0);
  EXPECT_EQ(d->var[0].data, data);
  EXPECT_EQ(d->capacity, 10);
}

TEST_F(Svda, AllocFailureReleasesEveryBuffer) {
  svda_ptr d = make_descriptor(sv_backend_layout, {{SVDA_DIGITAL, 2, 0, 0, 0, "A"}, {SVDA_DIGITAL, 2, 0, 0, 0, "B"}}, 0);
  d->var[0].conv = static_cast<uint8_t*>(zalloc(16));  // a buffer that was there before
  zalloc_fail_after(2);                                // A's two buffers, then B's data fails
  EXPECT_EQ(svda_alloc_rows(d.get(), 3), HSMEMORY);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(d->var[c].data, nullptr);
    EXPECT_EQ(d->var[c].ind, nullptr);
    EXPECT_EQ(d->var[c].conv, nullptr);
  }
  EXPECT_EQ(d->capacity, 0);
}

// A refused zalloc sets the code the layout names, the back-end's own, and nothing without one.
TEST_F(Svda, ZallocSetsTheCodeTheLayoutNames) {
  sv_layout own_code = test_layout_client_server;
  own_code.memory_error = -77;
  const struct {
    const sv_layout* layout;  // null: the program's
    int32_t expected;
  } cases[] = {{nullptr, -1100}, {&test_layout_client_server, 0}, {&own_code, -77}};
  for (const auto& c : cases) {
    sv_layout_use(c.layout);
    sv_last_error = 0;
    zalloc_fail_after(0);
    EXPECT_EQ(zalloc(8), nullptr);
    EXPECT_EQ(sv_last_error, c.expected) << (c.layout ? c.layout->program : "program");
    sv_last_error = 0;
    zalloc_fail_after(0);
    EXPECT_EQ(svda_new(2), nullptr);
    EXPECT_EQ(sv_last_error, c.expected);
    // A back-end's own refusal takes the same code; without one the code stands.
    sv_last_error = 5;
    sv_memory_refused();
    EXPECT_EQ(sv_last_error, c.expected == 0 ? 5 : c.expected);
  }
  EXPECT_EQ(zalloc(0), nullptr);
}

int own_error_state = 0;
void clear_own_error_state() { own_error_state = 0; }

// Clearing the report empties the back-end's own error state where its layout names a hook, and
// the report's code and text in every layout.
TEST_F(Svda, ReportClearEmptiesTheBackEndsOwnErrorState) {
  sv_layout with_hook = test_layout_client_server;
  with_hook.clear_error = clear_own_error_state;
  const struct {
    const sv_layout* layout;
    int expected_own;
  } cases[] = {{&with_hook, 0}, {&test_layout_client_server, 7}};
  for (const auto& c : cases) {
    sv_layout_use(c.layout);
    own_error_state = 7;
    sv_last_error = -5;
    sv_report().text = "left over";
    sv_report_clear();
    EXPECT_EQ(own_error_state, c.expected_own);
    EXPECT_EQ(sv_last_error, 0);
    EXPECT_EQ(sv_report().text, "");
  }
}

TEST_F(Svda, FreeRowsLeavesPoolMemoryAlone) {
  svda_ptr d = make_descriptor(sv_backend_layout, {{SVDA_DIGITAL, 2, 0, 0, 0, "A"}}, 0);
  ASSERT_EQ(sv_alloc_rows(d.get(), 5), 0);
  ASSERT_EQ(sv_pool_owns(d->var[0].data), 1);
  d->var[0].conv = static_cast<uint8_t*>(zalloc(10));  // heap: freed (a leak would be reported)
  svda_free_rows(d.get());  // freeing pool memory would be reported as a bad free
  EXPECT_EQ(d->var[0].data, nullptr);
  EXPECT_EQ(d->var[0].ind, nullptr);
  EXPECT_EQ(d->var[0].conv, nullptr);
  svda_free_rows(nullptr);
}

TEST_F(Svda, CopyRowAndClone) {
  svda_ptr d = make_descriptor(test_layout_client_server,
                               {{SVDA_MESSAGE, 6, SVDA_CLASS_DATE, 16, SVDA_DIR_OUTPUT, "TS"}}, 6);
  svda_var& v = d->var[0];
  v.conv = static_cast<uint8_t*>(zalloc(6 * 16));
  v.word[1] = 93;
  std::memcpy(v.data + 5 * 6, "hello", 6);
  std::memset(v.conv + 5 * 16, 0x77, 16);
  svda_ind_set(d.get(), v, 5, 40000);
  ASSERT_EQ(svda_copy_row(d.get(), 0, 5), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(v.data), "hello");
  EXPECT_EQ(svda_ind_get(d.get(), v, 0), 40000);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(v.conv[i], 0x77);
  EXPECT_EQ(v.conv[16], 0) << "only one structure is copied";
  EXPECT_EQ(svda_copy_row(d.get(), 0, 6), -1);

  d->rows = 6;
  svda_ptr c(svda_clone(d.get()));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->layout, &test_layout_client_server);
  EXPECT_EQ(c->capacity, 6);
  EXPECT_EQ(c->rows, 0);
  EXPECT_EQ(c->var[0].word[1], 93);
  EXPECT_EQ(c->var[0].sql_len, 16);
  EXPECT_STREQ(c->var[0].name, "TS");
  EXPECT_EQ(c->var[0].data, nullptr);
  EXPECT_EQ(c->var[0].conv, nullptr);
  EXPECT_EQ(c->var[0].ind, nullptr);
}

// The layouts differ in indicator width, name length and the rows their counts reach.
TEST_F(Svda, LayoutDifferences) {
  svda_ptr x = make_descriptor(sv_backend_layout, {{SVDA_MESSAGE, 9, 0, 0, 0, "TWELVE_CHARS"}}, 2);
  svda_ptr s = make_descriptor(test_layout_client_server, {{SVDA_MESSAGE, 9, 0, 0, 0, "TWELVE_CHARS"}}, 2);
  EXPECT_STREQ(x->var[0].name, "TWELVE_CHAR");
  EXPECT_STREQ(s->var[0].name, "TWELVE_CHARS");

  svda_ind_set(x.get(), x->var[0], 1, 40000);
  svda_ind_set(s.get(), s->var[0], 1, 40000);
  EXPECT_EQ(svda_ind_get(x.get(), x->var[0], 1), 32767) << "an i16 indicator holds at most 32767";
  EXPECT_EQ(svda_ind_get(s.get(), s->var[0], 1), 40000);
  int16_t i16[2];
  int32_t i32[2];
  std::memcpy(i16, x->var[0].ind, sizeof i16);
  std::memcpy(i32, s->var[0].ind, sizeof i32);
  EXPECT_EQ(i16[1], 32767);
  EXPECT_EQ(i32[1], 40000);

  EXPECT_EQ(svda_alloc_rows(s.get(), 32768), HSMEMORY) << "16-bit counts";
  EXPECT_EQ(sv_layout_max_rows(sv_backend_layout), INT32_MAX);
}

TEST_F(Svda, LastErrorWidth) {
  sv_set_last_error(-70000);
  EXPECT_EQ(sv_last_error, -70000);
  sv_layout_use(&test_layout_client_server);
  sv_set_last_error(-3114);
  EXPECT_EQ(sv_last_error, -3114);
  sv_set_last_error(70000);
  EXPECT_EQ(sv_last_error, static_cast<int16_t>(70000)) << "held as an i16 would hold it";
  sv_last_error = 0;
}

}  // namespace
