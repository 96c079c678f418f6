// Crash points of the engine's requests: a forked child prepares one request and runs it with the
// library's crash point after n writes, for every n the request has; a child whose request
// finished ends at once, without closing anything, as a process killed right after its reply.
// The parent opens the database again and checks that every table opens, that every row the
// request did not touch is there once, that a finished request left all its rows, that every
// table's index agrees with its records, and that python3-dbfread reads the same rows. Then the
// ring: its place survives a kill, so that the next row overwrites the oldest one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "platform/xbase/xbase_data.h"
#include "tests/backends/xbase/exec_statement_fixture.h"
#include "tests/platform/xbase/table_check_fixture.h"

namespace {

namespace fs = std::filesystem;

using RowSet = std::multiset<std::string>;  // "ID,NAME" rows as SELECT returns them

constexpr int kRows = 60;

// Called by a case between preparing its request and running it: the crash point starts there.
using Arm = std::function<void()>;

// A request of the case, run on a fresh session of the child: 0 when it succeeded.
struct EngineCase {
  const char* name;
  std::function<int(xb_session*, const Arm&)> run;
  const char* table = "TAB";  // the table whose rows are checked
  bool drops = false;       // the request drops that table
  // More checks on the reopened database; `finished`: the request ran to its end.
  std::function<void(xb_session*, bool finished, const std::string& where)> verify = nullptr;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

// One EXEC of n rows into the table.
int insert_rows(xb_session* s, const std::string& table, int first, int n, const Arm& arm = [] {}) {
  prepared p = prepare_statement(s, "INSERT INTO " + table + " (ID, NAME) VALUES (?, ?)", n);
  if (!p.cursor) return -2;
  for (int i = 0; i < n; ++i) {
    put_value(p.params(), 0, i, std::to_string(first + i));
    put_value(p.params(), 1, i, "NEW" + std::to_string(first + i));
  }
  p.params()->rows = n;
  arm();
  return sv_exec(p.cursor);
}

// Requests of two sessions (two clients) on TAB and the ring R written as one group, as the core runs
// requests that waited one behind the other: four one-row inserts, the third of which repeats a key
// and fails alone, and a row that wraps the ring; the group's close writes each table once.
int grouped_requests(xb_session* s, const Arm& arm) {
  xb_session* other = open_session(s->context->directory);
  if (!other) return -2;
  auto one_row = [](xb_session* session, const std::string& table, int id) {
    prepared p = prepare_statement(session, "INSERT INTO " + table + " (ID, NAME) VALUES (?, ?)", 1);
    if (p.cursor) {
      put_value(p.params(), 0, 0, std::to_string(id));
      put_value(p.params(), 1, 0, "NEW" + std::to_string(id));
      p.params()->rows = 1;
    }
    return p;
  };
  const prepared requests[] = {one_row(s, "TAB", 2001), one_row(other, "TAB", 2002), one_row(other, "TAB", 1),
                               one_row(s, "R", 107), one_row(s, "TAB", 2003)};
  for (const prepared& p : requests)
    if (!p.cursor) return -2;
  const sv_layout& layout = sv_layout_current();
  arm();
  layout.write_group_open();
  bool as_alone = true;
  for (size_t i = 0; i < std::size(requests); ++i) {
    int32_t index = 0;
    const int rc = sv_exec_array(requests[i].cursor, 1, &index);
    as_alone &= i == 2 ? rc != 0 && index == 0 && sv_last_error != 0 : rc == 0;
  }
  const int closed = layout.write_group_close();
  return as_alone && closed == 0 ? 0 : 1;
}

// A statement without parameters, prepared, then run once.
int exec_statement(xb_session* s, const std::string& sql, const Arm& arm) {
  prepared p = prepare_statement(s, sql);
  if (!p.cursor) return -2;
  arm();
  return sv_exec(p.cursor);
}

// Every data file of the directory opened by the library (which recovers it), checked against its
// index and for a cleared incomplete flag.
void check_files(const std::string& dir, const std::string& where) {
  XbaseSettings s;
  xbase_init(&s);
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".cdb") continue;
    XbaseData* d = xbase_open(&s, e.path().c_str());
    EXPECT_NE(d, nullptr) << where << " " << e.path() << ": " << last_xbase_error_text;
    if (!d) {
      xbase_error_code_swap(&s, 0);
      continue;
    }
    EXPECT_EQ(index_disagreement(d), "") << where << " " << e.path();
    xbase_close(d);
    std::ifstream in(e.path(), std::ios::binary);
    in.seekg(14);
    EXPECT_EQ(in.get(), 0) << where << " " << e.path() << ": incomplete flag left";
  }
  xbase_shutdown(&s);
}

// The live rows of each data file as python3-dbfread reads them, "ID,NAME" lines in sorted order,
// one process for all the files.
std::map<std::string, std::string> dbfread_rows(const std::vector<std::string>& files, const std::string& script) {
  std::ofstream(script) << "import sys, dbfread\n"
                           "for path in sys.argv[1:]:\n"
                           "    print('== ' + path)\n"
                           "    for line in sorted('%d,%s' % (r['ID'], r['NAME']) for r in dbfread.DBF(path, load=True).records):\n"
                           "        print(line)\n";
  std::string cmd = "/usr/bin/python3 " + script;
  for (const std::string& f : files) cmd += " '" + f + "'";
  return outside_reader_by_file(cmd);
}

std::string sorted_lines(const RowSet& rows) {
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

class EngineCrashTest : public testing::TestWithParam<EngineCase> {
 protected:
  // TAB: kRows rows, two indexes, every tenth row deleted; R: a ring of 4 that has wrapped once.
  void SetUp() override {
    reset_engine();
    base = root.path("base");
    fs::create_directories(base);
    xb_session* s = open_session(base);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(run_statement(s, "CREATE TABLE TAB (ID INT, NAME CHAR(10))"), 0);
    ASSERT_EQ(run_statement(s, "CREATE UNIQUE INDEX TAB_ID ON TAB (ID)"), 0);
    ASSERT_EQ(run_statement(s, "CREATE INDEX TAB_NAME ON TAB (NAME)"), 0);
    ASSERT_EQ(insert_rows(s, "TAB", 1, kRows), 0);
    ASSERT_EQ(run_statement(s, "DELETE FROM TAB WHERE ID = 5 OR ID = 15 OR ID = 25 OR ID = 35"), 0);
    ASSERT_EQ(run_statement(s, "CREATE TABLE R (ID INT, NAME CHAR(10))"), 0);
    ASSERT_EQ(run_statement(s, "CREATE INDEX R_ID ON R (ID)"), 0);
    char ring[] = "R";
    ASSERT_EQ(sv_set_maxrec(s, ring, 4), 0);
    ASSERT_EQ(insert_rows(s, "R", 1, 6), 0);
    char table[] = "TAB", key[] = "K";
    ASSERT_EQ(sv_set_serialid(s, table, key, 100, 1), 0);
    sv_close(s);
    reset_engine();
  }
  void TearDown() override {
    reset_engine();
  }

  // The rows of the case's table in the directory, read through a new session (null when the
  // table is gone).
  std::optional<RowSet> table_rows(const std::string& dir, const char* table, const std::string& where) {
    reset_engine();
    xb_session* s = open_session(dir);
    EXPECT_NE(s, nullptr) << where;
    if (!s) return std::nullopt;
    std::vector<std::string> got = select_rows(s, std::string("SELECT ID, NAME FROM ") + table, 50);
    std::optional<RowSet> rows;
    const bool failed = !got.empty() && (got.front().rfind("prepare ", 0) == 0 || got.front().rfind("exec ", 0) == 0 ||
                                         got.back().rfind("fetch ", 0) == 0);
    if (!failed) rows = RowSet(got.begin(), got.end());
    sv_close(s);
    reset_engine();
    return rows;
  }

  int run_child(const EngineCase& c, const std::string& dir, long writes) {
    pid_t pid = fork();
    if (pid == 0) {
      xb_session* s = open_session(dir);
      if (!s) _exit(2);
      const int rc = c.run(s, [writes] { xbase_crash_after_writes(writes, writes % 2 == 1); });
      _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  DbDir root;
  std::string base;
};

TEST_P(EngineCrashTest, EveryCrashPointLeavesTablesThatOpenAndAgree) {
  const EngineCase& c = GetParam();
  const std::optional<RowSet> before = table_rows(base, c.table, "base");
  ASSERT_TRUE(before.has_value());

  // The request once to its end, in a child that reports how many writes it made.
  const std::string whole = root.path("whole");
  fs::copy(base, whole);
  int pipe_fd[2];
  ASSERT_EQ(pipe(pipe_fd), 0);
  pid_t pid = fork();
  if (pid == 0) {
    xb_session* s = open_session(whole);
    long start = 0;
    const int rc = s ? c.run(s, [&start] { start = xbase_writes_done(); }) : -1;
    const long writes = rc == 0 ? xbase_writes_done() - start : -1;
    ssize_t ignored = write(pipe_fd[1], &writes, sizeof writes);
    (void)ignored;
    _exit(0);
  }
  close(pipe_fd[1]);
  long writes = -1;
  ASSERT_EQ(read(pipe_fd[0], &writes, sizeof writes), ssize_t(sizeof writes));
  close(pipe_fd[0]);
  waitpid(pid, nullptr, 0);
  ASSERT_GT(writes, 0) << c.name << " failed";
  const std::optional<RowSet> after = table_rows(whole, c.table, "whole");

  std::vector<std::string> files;  // the case's data file after each crash, with the rows SELECT gave
  std::vector<std::string> selected;
  for (long n = 0; n <= writes; ++n) {
    const std::string where = std::string(c.name) + " crash at write " + std::to_string(n + 1);
    const std::string dir = root.path(std::to_string(n));
    fs::copy(base, dir);
    const int status = run_child(c, dir, n == writes ? -1 : n);
    ASSERT_EQ(status, n == writes ? 0 : kXbaseCrashExit) << where;
    check_files(dir, where);
    const std::optional<RowSet> got = table_rows(dir, c.table, where);
    if (c.drops) {
      // Gone whole, or there whole.
      EXPECT_TRUE(!got || *got == *before) << where;
      if (n == writes) {
EXPECT_FALSE(got.has_value()) << where;
}
      if (!got) {
        reset_engine();
        xb_session* s = open_session(dir);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(run_statement(s, std::string("CREATE TABLE ") + c.table + " (A INT)"), 0) << where;
        sv_close(s);
        reset_engine();
      }
    } else {
      ASSERT_TRUE(got.has_value()) << where << ": the table does not open";
      for (const std::string& row : *got) {
        EXPECT_EQ(got->count(row), 1u) << where << ": " << row;
        EXPECT_TRUE(before->count(row) || after->count(row)) << where << ": row from nowhere " << row;
      }
      for (const std::string& row : *before)
        if (after->count(row)) {
EXPECT_EQ(got->count(row), 1u) << where << ": untouched row lost " << row;
}
      if (n == writes) {
EXPECT_EQ(*got, *after) << where;
}
      files.push_back(dir + "/" + c.table + ".cdb");
      selected.push_back(sorted_lines(*got));
    }
    if (c.verify) {
      reset_engine();
      xb_session* s = open_session(dir);
      ASSERT_NE(s, nullptr);
      c.verify(s, n == writes, where);
      sv_close(s);
      reset_engine();
    }
    if (testing::Test::HasFailure()) return;
  }
  const auto read = dbfread_rows(files, root.path("rows.py"));
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(read.count(files[i]) ? read.at(files[i]) : "", selected[i]) << files[i];
}

// A ring of 3 fed one row a request by a process that is then killed: after the restart the next
// row overwrites the oldest one, so the newest three rows stay.
TEST(EngineRingCrash, TheRingsPlaceSurvivesAKill) {
  reset_engine();
  DbDir dir;
  xb_session* s = open_session(dir.dir());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(run_statement(s, "CREATE TABLE RG (ID INT, NAME CHAR(10))"), 0);
  char ring[] = "RG";
  ASSERT_EQ(sv_set_maxrec(s, ring, 3), 0);
  sv_close(s);
  reset_engine();
  pid_t pid = fork();
  if (pid == 0) {
    xb_session* child = open_session(dir.dir());
    for (int id = 1; id <= 5; ++id)
      if (!child || insert_rows(child, "RG", id, 1) != 0) _exit(1);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  s = open_session(dir.dir());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(insert_rows(s, "RG", 6, 1), 0);
  const std::vector<std::string> rows = select_rows(s, "SELECT ID FROM RG");
  EXPECT_EQ(RowSet(rows.begin(), rows.end()), (RowSet{"4", "5", "6"}));
  sv_close(s);
  reset_engine();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, EngineCrashTest,
    testing::Values(
        EngineCase{"insert100", [](xb_session* s, const Arm& arm) { return insert_rows(s, "TAB", 1001, 100, arm); }},
        EngineCase{"grouped_requests", grouped_requests},
        EngineCase{"update", [](xb_session* s, const Arm& arm) {
                     return exec_statement(s, "UPDATE TAB SET NAME = 'UPD' WHERE ID >= 10 AND ID <= 30", arm);
                   }},
        EngineCase{"delete", [](xb_session* s, const Arm& arm) {
                     return exec_statement(s, "DELETE FROM TAB WHERE ID >= 40 AND ID <= 50", arm);
                   }},
        EngineCase{"purge", [](xb_session* s, const Arm& arm) {
                     return exec_statement(s, "PURGE FROM TAB WHERE ID >= 40 AND ID <= 50", arm);
                   }},
        EngineCase{"pack", [](xb_session* s, const Arm& arm) { return exec_statement(s, "PACK TABLE TAB", arm); }},
        EngineCase{"create_index", [](xb_session* s, const Arm& arm) {
                     return exec_statement(s, "CREATE INDEX TAB_BOTH ON TAB (NAME, ID)", arm);
                   }},
        EngineCase{"drop_index", [](xb_session* s, const Arm& arm) { return exec_statement(s, "DROP INDEX TAB_NAME", arm); }},
        EngineCase{"drop_table", [](xb_session* s, const Arm& arm) { return exec_statement(s, "DROP TABLE TAB", arm); },
                   "TAB", true},
        EngineCase{"ring_wrap", [](xb_session* s, const Arm& arm) { return insert_rows(s, "R", 101, 3, arm); }, "R"},
        EngineCase{"serial",
                   [](xb_session* s, const Arm& arm) {
                     char table[] = "TAB", key[] = "K";
                     int32_t value = 0;
                     arm();
                     return sv_next_serialid(s, table, key, &value);
                   },
                   "TAB", false,
                   // The number handed out is never handed out again.
                   [](xb_session* s, bool finished, const std::string& where) {
                     char table[] = "TAB", key[] = "K";
                     int32_t value = 0;
                     ASSERT_EQ(sv_read_serialid(s, table, key, &value), 0) << where;
                     EXPECT_TRUE(value == 100 || value == 101) << where << ": " << value;
                     if (finished) {
                       EXPECT_EQ(value, 101) << where;
                     }
                   }}),
    [](const testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

}  // namespace
