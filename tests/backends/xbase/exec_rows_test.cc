// DATE record texts from descriptor values and back, and records copied into result rows.
#include <gtest/gtest.h>

#include <cstring>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/exec/exec_rows.h"
#include "lib/dt_display.h"
#include "tests/backends/xbase/engine_db_fixture.h"

namespace {

// A one-entry descriptor of three rows; a DATE entry gets the conversion buffer the prepare
// gives it (one byte more than the column's length per row).
svda_ptr date_descriptor(uint16_t type, uint16_t width, uint16_t column_len) {
  svda_ptr d(svda_new(1));
  svda_var& v = d->var[0];
  v.type = type;
  v.width = width;
  v.sql_class = SVDA_CLASS_DATE;
  v.sql_len = static_cast<uint16_t>(column_len + 1);
  EXPECT_EQ(svda_alloc_rows(d.get(), 3), 0);
  v.conv = static_cast<uint8_t*>(zalloc(3u * v.sql_len));
  return d;
}

TEST(ExecRows, DateValuesBecomeRecordTextsInTheirOwnBuffer) {
  dt_reset_display_formats();
  struct text_case {
    uint16_t column_len;
    const char* value;
    const char* text;
  };
  const text_case cases[] = {
      {20, "20240131235959123", "20240131235959123"},
      {14, "20240131235959123", "20240131235959"},
      {8, "20240131", "20240131"},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.text);
    svda_ptr d = date_descriptor(SVDA_MESSAGE, 24, c.column_len);
    std::memcpy(d->var[0].data + 24, c.value, std::strlen(c.value) + 1);
    ASSERT_EQ(date_row_to_texts(*d, 1), 0);
    EXPECT_STREQ(date_text_at(d->var[0], 1), c.text);
    // The caller's text is untouched.
    EXPECT_STREQ(reinterpret_cast<char*>(d->var[0].data + 24), c.value);
  }
  // Seconds since 1980 in a 32-bit entry.
  svda_ptr d = date_descriptor(SVDA_LONG_ANALOG, 4, 14);
  const int32_t seconds = 86400 + 3661;
  std::memcpy(d->var[0].data + 8, &seconds, 4);
  ASSERT_EQ(date_row_to_texts(*d, 2), 0);
  EXPECT_STREQ(date_text_at(d->var[0], 2), "19800102010101");
  // A text that is no date fails the row with -1223.
  svda_ptr bad = date_descriptor(SVDA_MESSAGE, 24, 8);
  std::memcpy(bad->var[0].data, "2024xx31", 9);
  sv_last_error = 0;
  EXPECT_EQ(date_row_to_texts(*bad, 0), -1);
  EXPECT_EQ(sv_last_error, -1223);
  sv_last_error = 0;
}

// Record texts read back by the entry's SQL length; a wide field holding the date alone, or the
// date and seconds, reads with zeros for the rest.
TEST(ExecRows, RecordTextsReadByTheirLength) {
  const struct {
    const char* text;
    int sql_len;
    int result;
    int hour, millisecond;
  } cases[] = {
      {"20240131235959123", 17, 0, 23, 123}, {"20240131", 17, 0, 0, 0},      {"20240131235959", 17, 0, 23, 0},
      {"20240131235959123", 14, 0, 23, 0},   {"20240131235959123", 11, 0, 0, 0}, {"2024013123", 17, -1, 0, 0},
      {"20240131 x", 17, -1, 0, 0},          {"20240231", 17, -1, 0, 0},     {"", 17, -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " by " + std::to_string(c.sql_len));
    dt_record d{};
    ASSERT_EQ(date_record_parse(c.text, c.sql_len, &d), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.day, 31);
    EXPECT_EQ(d.hour, c.hour);
    EXPECT_EQ(d.millisecond, c.millisecond);
  }
}

TEST(ExecRows, FetchedRecordsTakeTheEntriesTypes) {
  DbDir dir;
  XbaseSettings settings;
  xbase_init(&settings);
  XbaseData* data = xbase_create(&settings, dir.path("f.dbf").c_str(),
                                 {{"NAME", 'C', 6, 0}, {"VAL", 'N', 8, 2}, {"OK", 'L', 1, 0}, {"DAY", 'D', 8, 0}});
  ASSERT_NE(data, nullptr);
  xbase_blank(data);
  xbase_assign(xbase_field(data, "NAME"), " ab");
  xbase_assign_double(xbase_field(data, "VAL"), -2.5);
  xbase_assign(xbase_field(data, "OK"), "Y");
  xbase_assign(xbase_field(data, "DAY"), "20240131");
  ASSERT_EQ(xbase_append(data), 0);

  svda_ptr r(svda_new(6));
  const struct { uint16_t type, width; int column; } entries[] = {
      {SVDA_MESSAGE, 7, 0}, {SVDA_FLOAT, 8, 1}, {SVDA_ANALOG, 2, 2}, {SVDA_MESSAGE, 2, 2},
      {SVDA_LONG_ANALOG, 4, 3}, {SVDA_MESSAGE, 20, 3}};
  for (int i = 0; i < 6; ++i) {
    r->var[i].type = entries[i].type;
    r->var[i].width = entries[i].width;
    r->var[i].word[1] = entries[i].column;
    r->var[i].sql_len = 8;
  }
  r->var[4].sql_class = r->var[5].sql_class = SVDA_CLASS_DATE;
  r->var[4].sql_len = 9;
  ASSERT_EQ(svda_alloc_rows(r.get(), 2), 0);
  r->var[4].conv = static_cast<uint8_t*>(zalloc(2u * 9));
  fetch_record(data, *r, 1);
  r->rows = 2;
  svda_ind_set(r.get(), r->var[4], 0, -1);
  svda_ind_set(r.get(), r->var[5], 0, -1);
  date_texts_to_values(*r);

  EXPECT_STREQ(reinterpret_cast<char*>(r->var[0].data + 7), " ab");
  double val;
  std::memcpy(&val, r->var[1].data + 8, 8);
  EXPECT_EQ(val, -2.5);
  int16_t ok;
  std::memcpy(&ok, r->var[2].data + 2, 2);
  EXPECT_EQ(ok, 1);
  EXPECT_STREQ(reinterpret_cast<char*>(r->var[3].data + 2), "T");
  int32_t seconds;
  std::memcpy(&seconds, r->var[4].data + 4, 4);
  dt_record day{};
  day.year = 2024, day.month = 1, day.day = 31;
  dt_seconds want = 0;
  ASSERT_EQ(dt_to_seconds(day, want), 0);
  EXPECT_EQ(seconds, want);
  EXPECT_STREQ(reinterpret_cast<char*>(r->var[5].data + 20), "20240131");

  // A logical field stored blank, or holding '?', has no value: NULL in number and text entries.
  for (const char* unknown : {"", "?"}) {
    SCOPED_TRACE(std::string("logical '") + unknown + "'");
    xbase_assign(xbase_field(data, "OK"), unknown);
    fetch_record(data, *r, 0);
    EXPECT_EQ(svda_ind_get(r.get(), r->var[2], 0), -1);
    EXPECT_EQ(svda_ind_get(r.get(), r->var[3], 0), -1);
    EXPECT_STREQ(reinterpret_cast<char*>(r->var[3].data), "");
  }
  xbase_shutdown(&settings);
}

}  // namespace
