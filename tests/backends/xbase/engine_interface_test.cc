// The engine's interface entries and options: option texts, the clock, the entries that need no
// database, and the opening of a database directory.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "backends/xbase/engine/engine_clock.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_options.h"
#include "backends/xbase/engine/engine_settings.h"
#include "core/aliases/backend_failure.h"
#include "core/base/task_options.h"
#include "engine_db_fixture.h"
#include "lib/log_file.h"
#include "tests/backends/xbase/exec_statement_fixture.h"
#include "tests/support/option_readings.h"

namespace {

// Each test starts and ends with the engine's process-wide settings and slots reset, so options,
// error codes and open database contexts left by one test never reach the next.
class EngineInterface : public ::testing::Test {
 protected:
  void SetUp() override { reset_engine(); }
  void TearDown() override { reset_engine(); }
};

// Every case starts from reset settings and applies one option text: an empty text shows the
// defaults (budget 40, flags off, level 0), the budget is held between 40 and 200, letters count
// in either case, and -M and -C set their flags only when no value follows.
TEST_F(EngineInterface, OptionTextsSetTheEngineSettings) {
  struct Case {
    const char* text;
    int budget;
    bool write_through, dbf, unclean;
    int level;
  } cases[] = {
      {"", 40, false, false, false, 0},
      {"-F 10", 40, false, false, false, 0},
      {"-f 500", 200, false, false, false, 0},
      {"-F 77 -M -dbase -C -V -1", 77, true, true, true, -1},
      {"-m -c -v 2", 40, true, false, true, 2},
      {"-M 1 -C yes -dbasex -d base", 40, false, true, false, 0},  // -C and -M act only without a value
  };
  for (const Case& c : cases) {
    reset_engine();
    engine_apply_options(c.text);
    const engine_settings& s = engine_config();
    EXPECT_EQ(s.file_budget, c.budget) << c.text;
    EXPECT_EQ(s.write_through, c.write_through) << c.text;
    // The write-through setting is mirrored into the kit's own flag, which must follow it.
    EXPECT_EQ(engine_kit()->write_through, c.write_through) << c.text;
    EXPECT_EQ(s.dbf_extension, c.dbf) << c.text;
    EXPECT_EQ(s.refuse_unclean_tables, c.unclean) << c.text;
    EXPECT_EQ(s.parser_message_level, c.level) << c.text;
  }
}

// How the back-end reads each of its option words for the start-up line, without applying it.
TEST(EngineOptions, ReadingOfEachWord) {
  // Each row gives the letter, its value (null for none), whether the back-end takes the word, and
  // the value it would use when that differs: F 500 becomes 200 and f 10 becomes 40, while D with
  // "base" and M with "ode=BATCH" are not taken.
  expect_option_readings({
      {'F', "50", true, ""},
      {'F', "500", true, "200"},
      {'f', "10", true, "40"},
      {'F', nullptr, false, ""},
      {'M', nullptr, true, ""},
      {'M', "ode=BATCH", false, ""},  // the core's -Mode=
      {'C', nullptr, true, ""},
      {'c', "x", false, ""},
      {'d', "base", true, ""},
      {'d', "bas", false, ""},
      {'D', "base", false, ""},
      {'V', "2", true, ""},
      {'O', "30", false, ""},
  });
}

// 2038-01-19 03:14:08 counts 2147483648 seconds, one past the largest 32-bit signed value, so the
// count must not wrap there; a second before 1970 gives -1.
TEST_F(EngineInterface, ClockCountsUtcSecondsPast2038) {
  EXPECT_EQ(utc_seconds_from_fields(1970, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(utc_seconds_from_fields(2000, 3, 1, 0, 0, 0), 951868800);
  EXPECT_EQ(utc_seconds_from_fields(2038, 1, 19, 3, 14, 8), 2147483648LL);
  EXPECT_EQ(utc_seconds_from_fields(2039, 1, 1, 0, 0, 0), 2177452800LL);
  EXPECT_EQ(utc_seconds_from_fields(1969, 12, 31, 23, 59, 59), -1);
  EXPECT_GT(utc_seconds_now(), utc_seconds_from_fields(2020, 1, 1, 0, 0, 0));
}

// With no session or cursor, commit and rollback succeed and clear a left-over error, and the
// closes succeed, while fetch, exec, describe and read_serialid fail with -1103.
TEST_F(EngineInterface, EntriesWithoutDatabaseWork) {
  EXPECT_EQ(sv_server_kind(nullptr), 0x3004);
  sv_last_error = -1207;
  EXPECT_EQ(sv_commit(nullptr), 0);
  EXPECT_EQ(sv_last_error, 0);
  sv_last_error = -1207;
  EXPECT_EQ(sv_rollback(nullptr), 0);
  EXPECT_EQ(sv_last_error, 0);
  EXPECT_EQ(sv_close(nullptr), 0);
  EXPECT_EQ(sv_close_cursor(nullptr), 0);
  EXPECT_EQ(sv_fetch(nullptr, 1), -1);
  EXPECT_EQ(sv_last_error, -1103);
  EXPECT_EQ(sv_exec(nullptr), -1);
  EXPECT_EQ(sv_last_error, -1103);
  EXPECT_EQ(sv_describe(nullptr, nullptr), nullptr);
  EXPECT_EQ(sv_last_error, -1103);
  int32_t v = 5;
  EXPECT_EQ(sv_read_serialid(nullptr, nullptr, nullptr, &v), -1);
  EXPECT_EQ(sv_last_error, -1103);
  // The serial value is zeroed on failure, 5 becoming 0, so a caller never reads a stale number.
  EXPECT_EQ(v, 0);
}

// A missing directory yields no session and code -1205, which maps to status 17.
TEST_F(EngineInterface, OpenOfMissingDirectoryFails) {
  DbDir d;
  EXPECT_EQ(open_session(d.path("absent")), nullptr);
  EXPECT_EQ(sv_last_error, -1205);
  EXPECT_EQ(sv_status(sv_last_error), 17);
}

// The first open writes sys_file.cdb with the seven catalogue columns and two rows, the
// catalogue's own table row and its index row, plus the SYSTEM_TAB tag in sys_file.mdx.
TEST_F(EngineInterface, FirstOpenCreatesTheCatalogue) {
  ASSERT_TRUE(index_support()) << "the table library cannot make an index";
  DbDir d;
  xb_session* s = open_session(d.dir());
  ASSERT_NE(s, nullptr) << sv_last_error;
  EXPECT_EQ(s->server_kind, 0x3004);
  EXPECT_EQ(dbfread_dump(d.path("sys_file.cdb")),
            "F TNAME:C:32:0;TFILE:C:12:0;INAME:C:32:0;IFILE:C:12:0;INDX_COL:C:80:0;UNIQFLAG:L:1:0;"
            "INDX_EXP:C:255:0\n"
            "L SYSTEM_TABLE;sys_file.cdb;;;;False;\n"
            "L SYSTEM_TABLE;sys_file.cdb;SYSTEM_TABLE_INDEX;SYSTEM_TAB;TNAME;False;TNAME\n");
  int status = 0;
  const std::string tags = run_command("index_dump '" + d.path("sys_file.mdx") + "' 2>&1", &status);
  EXPECT_NE(tags.find("SYSTEM_TAB"), std::string::npos) << tags;

  // "dir" and "dir/" are one context; the second session shares it.
  xb_session* s2 = open_session(d.dir() + "/");
  ASSERT_NE(s2, nullptr);
  // Both sessions share one context, and it stays open until the last of them closes: one context
  // after the first close, none after the second.
  EXPECT_EQ(s2->context, s->context);
  EXPECT_EQ(database_contexts().size(), 1u);
  EXPECT_EQ(sv_close(s), 0);
  EXPECT_EQ(database_contexts().size(), 1u);
  EXPECT_EQ(sv_close(s2), 0);
  EXPECT_TRUE(database_contexts().empty());
}

// A prepare that fails destroys the descriptors it was given to own and leaves no cursor on the
// session; one that succeeds puts its cursor on the session until it is closed.
TEST_F(EngineInterface, PrepareOwnsTheGivenDescriptorsAndListsItsCursor) {
  ASSERT_TRUE(index_support()) << "the table library cannot make an index";
  DbDir d;
  xb_session* s = open_session(d.dir());
  ASSERT_NE(s, nullptr);
  char missing[] = "SELECT * FROM T";
  // The prepare is given a new descriptor to own, so the test does not free it; on the missing
  // table it returns null with -1207 and lists no cursor.
  EXPECT_EQ(sv_prepare_ex(s, missing, svda_new(1), nullptr, 1), nullptr);
  EXPECT_EQ(sv_last_error, XB_ERR_TBLNOTFOUND);
  EXPECT_EQ(s->cursors, nullptr);
  ASSERT_EQ(run_statement(s, "CREATE TABLE T (A INTEGER)"), 0) << sv_last_error;
  char select[] = "SELECT A FROM T";
  SVSTMT* c = sv_prepare_ex(s, select, nullptr, nullptr, 1);
  ASSERT_NE(c, nullptr) << sv_last_error;
  EXPECT_NE(s->cursors, nullptr);
  // Closing the cursor takes it off the session's list, leaving the list empty again.
  EXPECT_EQ(sv_close_cursor(c), 0);
  EXPECT_EQ(s->cursors, nullptr);
  sv_close(s);
}

// The core frees its copy of the text as soon as the prepare returns; the refusal is logged later.
TEST_F(EngineInterface, RefusedPrepareIsLoggedWithItsTextAfterTheCallerFreedIt) {
  ASSERT_TRUE(index_support()) << "the table library cannot make an index";
  DbDir d;
  // The environment and history options are set before log_open, so the log file is opened with
  // logging on at level 1.
  setenv("VQAPP", d.dir().c_str(), 1);
  setenv("VQNAME", "suite", 1);
  setenv("VQDOMAIN", "plant", 1);
  setenv("VQUSER", "op", 1);
  hist_options().log_on = true;
  hist_options().log_level = 1;
  ASSERT_EQ(log_open("xb"), 0);
  xb_session* s = open_session(d.dir());
  ASSERT_NE(s, nullptr);
  const std::string sql = "DROP INDEX NO_SUCH_IX";
  auto text = std::make_unique<char[]>(sql.size() + 1);
  std::memcpy(text.get(), sql.c_str(), sql.size() + 1);
  EXPECT_EQ(sv_prepare_ex(s, text.get(), nullptr, nullptr, 1), nullptr);
  // The buffer is freed before take_backend_failure logs the refusal, so the SQL can reach the log
  // only if the engine kept its own copy of the text.
  text.reset();
  take_backend_failure(s, FNC_HS_PREP);
  std::ifstream in(log_path());
  std::ostringstream logged;
  logged << in.rdbuf();
  log_close();
  // The history options are process-wide, so logging is switched off again before the session
  // closes.
  hist_options().log_on = false;
  hist_options().log_level = 0;
  sv_close(s);
  EXPECT_NE(logged.str().find(sql), std::string::npos) << logged.str();
}

}  // namespace
