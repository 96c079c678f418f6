// Database contexts, the catalogue and the open-table cache: tables opened from their catalogue
// rows, the open flag and ring text kept in the rows, eviction under the file budget, the periodic
// close, the refusal of unclean tables under -C, and the serial-number table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "backends/xbase/engine/engine_clock.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_options.h"
#include "backends/xbase/engine/engine_settings.h"
#include "backends/xbase/engine/engine_slots.h"
#include "backends/xbase/exec/exec_cursor.h"
#include "core/backend/backend_kit.h"
#include "engine_db_fixture.h"

namespace {

class EngineDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(index_support()) << "the table library cannot make an index";
    reset_engine();
  }
  void TearDown() override {
    for (xb_session* s : sessions_) sv_close(s);
    reset_engine();
  }
  xb_session* open() {
    xb_session* s = open_session(dir_.dir());
    EXPECT_NE(s, nullptr) << sv_last_error;
    if (s) sessions_.push_back(s);
    return s;
  }
  void close(xb_session* s) {
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), s), sessions_.end());
    sv_close(s);
  }
  DbDir dir_;
  std::vector<xb_session*> sessions_;
};

TEST_F(EngineDatabase, TableOpensFromItsRowsAndMarksItsRow) {
  xb_session* s = open();
  make_table(s, "READINGS", "READINGS.cdb", true);
  cursor_state cursor;
  cursor.table_name = "READINGS";
  open_table* t = find_table(&cursor, s->context, "READINGS");
  ASSERT_NE(t, nullptr) << sv_last_error;
  ASSERT_EQ(t->columns.size(), 2u);
  EXPECT_EQ(t->columns[0].name, "NAME");
  ASSERT_EQ(t->indexes.size(), 1u);
  EXPECT_EQ(t->indexes[0].tag, "T_NAME");
  EXPECT_EQ(t->indexes[0].columns, std::vector<int>{0});
  EXPECT_EQ(t->indexes[0].key_type, 'C');
  EXPECT_EQ(catalogue_field(dir_.dir(), "READINGS", "UNIQFLAG"), "T");
  EXPECT_EQ(file_slots_available(), 40 - 2 - 2);

  // The ring limit set while open is written back when the table is released, and the row says
  // closed again, also when an earlier statement had closed the catalogue.
  char name[] = "readings";
  ASSERT_EQ(sv_set_maxrec(s, name, 500), 0);
  EXPECT_EQ(catalogue_field(dir_.dir(), "READINGS", "INDX_EXP"), "MAXREC 500 0");
  t->ring_cur = 7;
  close_table(nullptr, s->context->system, CLOSE_DEFINITION);
  ASSERT_EQ(s->context->system, nullptr);
  release_cursor_state(s->context, &cursor);
  EXPECT_EQ(catalogue_field(dir_.dir(), "READINGS", "UNIQFLAG"), "F");
  EXPECT_EQ(catalogue_field(dir_.dir(), "READINGS", "INDX_EXP"), "MAXREC 500 7");
  EXPECT_EQ(dbfread_dump(dir_.path("sys_file.cdb")).find("READINGS;READINGS.cdb;;;;False;MAXREC 500 7\n") !=
                std::string::npos,
            true);
}

TEST_F(EngineDatabase, RowsNamingFilesOutsideTheDirectoryAreRefused) {
  xb_session* s = open();
  make_table(s, "GOOD", "GOOD.cdb", false);
  make_table(s, "EVIL", "../GOOD.cdb", false, false);  // the file is not made
  EXPECT_NE(find_table(nullptr, s->context, "GOOD"), nullptr);
  EXPECT_EQ(find_table(nullptr, s->context, "EVIL"), nullptr);
  EXPECT_EQ(sv_last_error, -1203);
  sv_report_clear();
  EXPECT_EQ(find_table(nullptr, s->context, "NOSUCH"), nullptr);
  EXPECT_EQ(sv_last_error, 0);  // no row: the caller reports -1207
}

TEST_F(EngineDatabase, TableLeftOpenIsRefusedUnderCOnly) {
  xb_session* s = open();
  make_table(s, "CRASHED", "CRASHED.cdb", true);
  close(s);
  set_catalogue_field(dir_.dir(), "CRASHED", "UNIQFLAG", "T");  // as a crash leaves it

  engine_apply_options("-C");
  s = open();
  EXPECT_EQ(find_table(nullptr, s->context, "CRASHED"), nullptr);
  EXPECT_EQ(sv_last_error, -1227);
  EXPECT_EQ(sv_status(sv_last_error), 17);

  engine_config().refuse_unclean_tables = false;
  sv_report_clear();
  open_table* t = find_table(nullptr, s->context, "CRASHED");
  ASSERT_NE(t, nullptr);
  release_table(s->context, t);
  EXPECT_EQ(catalogue_field(dir_.dir(), "CRASHED", "UNIQFLAG"), "F");
}

TEST_F(EngineDatabase, LeastRecentlyUsedTableIsEvictedAndReopened) {
  engine_apply_options("-F 40");
  int64_t now = 1000000;
  engine_clock_override([&] { return now; });
  xb_session* s = open();
  constexpr int tables = 20;
  std::vector<cursor_state> cursors(tables);
  for (int i = 0; i < tables; ++i) {
    const std::string name = "T" + std::to_string(i);
    make_table(s, name, name + ".cdb", true);
    cursors[size_t(i)].table_name = name;
  }
  // The catalogue and 19 tables of one index each use all 40 files.
  for (int i = 0; i < tables - 1; ++i) {
    ++now;
    ASSERT_NE(find_table(&cursors[size_t(i)], s->context, cursors[size_t(i)].table_name), nullptr);
  }
  EXPECT_EQ(file_slots_available(), 0);
  ++now;
  ASSERT_EQ(activate_cursor(s->context, &cursors[0]), 0);  // T0 is now the most recent
  ++now;
  ASSERT_NE(find_table(&cursors[19], s->context, "T19"), nullptr);
  EXPECT_EQ(cursors[1].table, nullptr);
  EXPECT_EQ(cursors[1].reason_closed, CLOSE_EVICTED);
  EXPECT_NE(cursors[0].table, nullptr);
  EXPECT_EQ(catalogue_field(dir_.dir(), "T1", "UNIQFLAG"), "F");
  // The evicted table comes back at its cursor's next use, evicting the next oldest.
  ++now;
  ASSERT_EQ(activate_cursor(s->context, &cursors[1]), 0) << sv_last_error;
  EXPECT_NE(cursors[1].table, nullptr);
  EXPECT_EQ(cursors[2].reason_closed, CLOSE_EVICTED);
  EXPECT_EQ(file_slots_available(), 0);
  for (cursor_state& c : cursors) release_cursor_state(s->context, &c);
  EXPECT_EQ(file_slots_available(), 38);
}

TEST_F(EngineDatabase, PeriodicCloseCountsFromWhenTheSlotWasTaken) {
  int64_t now = 5000;
  engine_clock_override([&] { return now; });
  ASSERT_EQ(sv_start(), 0);
  xb_session* s = open();
  make_table(s, "OLD", "OLD.cdb", false);
  cursor_state c;
  c.table_name = "OLD";
  ASSERT_NE(find_table(&c, s->context, "OLD"), nullptr);
  ASSERT_EQ(activate_cursor(s->context, &c), 0);  // first check only records the time
  now += 600;
  ASSERT_EQ(activate_cursor(s->context, &c), 0);  // used often: still its slot's age counts
  now += 400;
  ASSERT_EQ(activate_cursor(s->context, &c), 0);  // > 900 s since taken: closed and reopened
  EXPECT_NE(c.table, nullptr);
  EXPECT_EQ(c.reason_closed, CLOSE_NONE);
  release_cursor_state(s->context, &c);
}

// The periodic close runs only once the back-end has started (the task registered): before, a
// table open for longer than 900 s stays open; after, the first check records the time, and the
// next one more than 900 s later closes the table under every cursor but the one being activated,
// which reopens it. The back-end's stop switches it off again.
TEST_F(EngineDatabase, PeriodicCloseRunsFromTheBackEndsStartToItsStop) {
  int64_t now = 5000;
  engine_clock_override([&] { return now; });
  xb_session* s = open();
  make_table(s, "OLD", "OLD.cdb", false);
  cursor_state active, other;
  active.table_name = other.table_name = "OLD";
  ASSERT_NE(find_table(&active, s->context, "OLD"), nullptr);
  ASSERT_NE(find_table(&other, s->context, "OLD"), nullptr);
  for (int step = 0; step < 3; ++step, now += 1000) ASSERT_EQ(activate_cursor(s->context, &active), 0);
  EXPECT_NE(other.table, nullptr) << "closed before the back-end started";

  ASSERT_EQ(sv_start(), 0);
  ASSERT_EQ(activate_cursor(s->context, &active), 0);  // records the time
  EXPECT_NE(other.table, nullptr);
  now += 901;
  ASSERT_EQ(activate_cursor(s->context, &active), 0);
  EXPECT_NE(active.table, nullptr);
  EXPECT_EQ(other.table, nullptr);
  EXPECT_EQ(other.reason_closed, CLOSE_DEFINITION);
  ASSERT_EQ(activate_cursor(s->context, &other), 0) << sv_last_error;
  EXPECT_NE(other.table, nullptr);

  engine_periodic_close(false);  // as the back-end's stop switches it
  now += 5000;
  ASSERT_EQ(activate_cursor(s->context, &active), 0);
  EXPECT_NE(other.table, nullptr) << "closed after the back-end stopped";
  release_cursor_state(s->context, &active);
  release_cursor_state(s->context, &other);
}

TEST_F(EngineDatabase, SerialNumbersSetUpReadAndNext) {
  xb_session* s = open();
  char table[] = "ORDERS", key[] = "ORDER_NO", other[] = "NEVER";
  int32_t value = -1;
  // Next on a directory without SERIAL_TABLE fails and creates nothing.
  EXPECT_EQ(sv_next_serialid(s, table, key, &value), -1);
  EXPECT_EQ(sv_last_error, -1207);
  EXPECT_NE(access(dir_.path("serial.cdb").c_str(), F_OK), 0);

  ASSERT_EQ(sv_set_serialid(s, table, key, 1000, 5), 0) << sv_last_error << sv_last_text();
  EXPECT_EQ(sv_next_serialid(s, table, key, &value), 0);
  EXPECT_EQ(value, 1005);
  EXPECT_EQ(sv_next_serialid(s, table, key, &value), 0);
  EXPECT_EQ(value, 1010);
  EXPECT_EQ(sv_read_serialid(s, table, key, &value), 0);
  EXPECT_EQ(value, 1010);
  // A set-up of an existing key succeeds and changes nothing.
  EXPECT_EQ(sv_set_serialid(s, table, key, 0, 1), 0);
  EXPECT_EQ(sv_last_error, 0);
  EXPECT_EQ(sv_read_serialid(s, table, key, &value), 0);
  EXPECT_EQ(value, 1010);
  // A missing key: code 100, value 0.
  EXPECT_EQ(sv_read_serialid(s, table, other, &value), -1);
  EXPECT_EQ(sv_last_error, 100);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(sv_next_serialid(s, table, other, &value), -1);
  EXPECT_EQ(sv_last_error, 100);
  // Next never passes the largest 32-bit value.
  char big[] = "BIG";
  ASSERT_EQ(sv_set_serialid(s, table, big, INT32_MAX - 1, 1), 0);
  EXPECT_EQ(sv_next_serialid(s, table, big, &value), 0);
  EXPECT_EQ(value, INT32_MAX);
  EXPECT_EQ(sv_next_serialid(s, table, big, &value), -1);
  EXPECT_EQ(sv_read_serialid(s, table, big, &value), 0);
  EXPECT_EQ(value, INT32_MAX);
  close(s);

  const std::string rows = dbfread_dump(dir_.path("serial.cdb"));
  EXPECT_EQ(rows.substr(0, rows.find('\n')), "F TABLE_REF:C:32:0;KEY_REF:C:64:0;CUR_VAL:N:11:0;INCREMENT:N:11:0");
  EXPECT_NE(rows.find("L ORDERS;ORDER_NO;1010;5\n"), std::string::npos) << rows;
  const std::string cat = dbfread_dump(dir_.path("sys_file.cdb"));
  EXPECT_NE(cat.find("L SERIAL_TABLE;serial.cdb;;;;False;MAXREC 0 0\n"), std::string::npos) << cat;
  EXPECT_NE(cat.find("L SERIAL_TABLE;serial.cdb;SERIAL_TABLE_INDEX;SERIAL_TAB;TABLE_REF,KEY_REF;True;"
                     "TABLE_REF+KEY_REF\n"),
            std::string::npos)
      << cat;
  const std::string tags = run_command("index_dump '" + dir_.path("serial.mdx") + "' 2>&1");
  EXPECT_NE(tags.find("SERIAL_TAB"), std::string::npos) << tags;

  // The counters survive a reopen of the directory.
  s = open();
  EXPECT_EQ(sv_read_serialid(s, table, key, &value), 0);
  EXPECT_EQ(value, 1010);
}

}  // namespace
