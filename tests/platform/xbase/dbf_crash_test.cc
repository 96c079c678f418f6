// Crash points of a data file with its index: a forked child runs one operation and is ended in place
// of its n-th write (cleanly, or after writing half of it), for every n the operation has; the parent
// opens the table again and checks that it agrees with itself (count, end mark, incomplete flag, every
// tag against the records), that every row the operation did not touch is there exactly once, that a
// finished operation left all its rows, and that python3-dbfread and XBase::Index (the reader of
// index_dump) read the same rows and tag order as the library.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "platform/xbase/xbase_data.h"
#include "tests/platform/xbase/table_check_fixture.h"
#include "tests/platform/xbase/xbase_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::vector<XbaseFieldDef> kFields = {{"ID", 'N', 6, 0}, {"NAME", 'C', 10, 0}};
const std::vector<XbaseTagDef> kTags = {{"ID", "ID", "", E4UNIQUE, false}, {"NAME", "NAME", "", 0, false}};
constexpr long kRows = 70;  // more keys than one leaf holds, so that the tags have interior nodes

using Row = std::pair<long, std::string>;  // ID and NAME, as one row of the table
using RowSet = std::set<Row>;

XbaseSettings settings_for_test(bool write_through = false) {
  XbaseSettings s;
  xbase_init(&s);
  s.lock_wait_ms = 0;
  s.write_through = write_through;
  return s;
}

std::string name_of(long id) { return "N" + std::to_string(id * 37 % 101); }

int append_row(XbaseData* d, long id, const std::string& name) {
  xbase_blank(d);
  xbase_assign_long(xbase_field(d, "ID"), id);
  xbase_assign(xbase_field(d, "NAME"), name);
  return xbase_append(d);
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The live rows of an open table, in record order, with their record numbers.
std::vector<std::pair<long, Row>> live_rows(XbaseData* d) {
  std::vector<std::pair<long, Row>> rows;
  xbase_tag_select(d, nullptr);
  for (long r = 1; r <= xbase_record_count(d); ++r) {
    EXPECT_EQ(xbase_go(d, r), 0);
    if (!xbase_deleted(d))
      rows.push_back({r, {xbase_field_long(xbase_field(d, "ID")), trimmed(xbase_field_text(xbase_field(d, "NAME")))}});
  }
  return rows;
}

RowSet row_set(XbaseData* d) {
  RowSet out;
  for (auto& [r, row] : live_rows(d)) out.insert(row);
  return out;
}

struct Recovered {
  std::string dbf, mdx;
  std::string rows;      // "id;name" a line, live records in record order
  std::string name_tag;  // empty when the table has no NAME tag
};

// One operation of a request on an open table; false when it failed.
struct CrashCase {
  const char* name;
  std::function<bool(XbaseData*)> op;
  bool crash_in_open = false;  // starts from a table a crash left incomplete: the open recovers it
  bool write_through = false;  // every write followed by fsync, as with -M: another order of writes
};

// Opens the table as the library's next user does and checks what it finds. `before` and `after`
// are the rows before and after the operation; `finished`: the operation ran to its end.
Recovered check_table(const std::string& dir, const RowSet& before, const RowSet& after, bool finished,
                      const std::string& where) {
  Recovered out{dir + "/T.dbf", dir + "/T.mdx", "", ""};
  XbaseSettings s = settings_for_test();
  XbaseData* d = xbase_open(&s, out.dbf.c_str());
  EXPECT_NE(d, nullptr) << where << ": " << last_xbase_error_text;
  if (!d) {
    xbase_error_code_swap(&s, 0);
    return out;
  }
  const std::string bytes = read_file_bytes(out.dbf);
  const long count = xbase_record_count(d);
  EXPECT_EQ(bytes[14], 0) << where << ": incomplete flag left";
  EXPECT_EQ(long(bytes.size()), 32 * 3 + 1 + count * xbase_record_width(d) + 1) << where;
  EXPECT_EQ(bytes.back(), char(0x1A)) << where;
  EXPECT_EQ(long(std::uint8_t(bytes[4]) | std::uint8_t(bytes[5]) << 8), count) << where;

  const auto rows = live_rows(d);
  std::set<long> ids;
  RowSet got;
  for (auto& [r, row] : rows) {
    EXPECT_TRUE(ids.insert(row.first).second) << where << ": ID " << row.first << " twice";
    EXPECT_TRUE(before.count(row) || after.count(row)) << where << ": row " << row.first << " from nowhere";
    got.insert(row);
    out.rows += std::to_string(row.first) + ";" + row.second + "\n";
  }
  for (const Row& row : before)
    if (after.count(row)) {
      EXPECT_TRUE(got.count(row)) << where << ": untouched row " << row.first << " lost";
    }
  if (finished) {
    EXPECT_EQ(got, after) << where;
  }
  EXPECT_EQ(index_disagreement(d), "") << where;
  out.name_tag = tag_listing(d, "NAME");
  if (!xbase_index(d)) out.mdx.clear();
  EXPECT_EQ(xbase_close(d), 0) << where;
  xbase_shutdown(&s);
  return out;
}

void copy_table(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  for (const char* f : {"T.dbf", "T.mdx"})
    if (fs::exists(from + "/" + f)) fs::copy_file(from + "/" + f, to + "/" + f, fs::copy_options::overwrite_existing);
}

// Runs the case in a child with the crash point after `writes` writes (negative: none). The child's
// exit status: 0 when the operation finished, kXbaseCrashExit when the crash point ended it.
int run_child(const CrashCase& c, const std::string& dir, long writes, bool torn) {
  pid_t pid = fork();
  if (pid == 0) {
    XbaseSettings s = settings_for_test(c.write_through);
    if (c.crash_in_open) xbase_crash_after_writes(writes, torn);
    XbaseData* d = xbase_open(&s, (dir + "/T.dbf").c_str());
    if (!d) _exit(2);
    if (!c.crash_in_open) xbase_crash_after_writes(writes, torn);
    bool ok = c.op(d) && xbase_unlock(d) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// python3-dbfread's live rows of every recovered table, one process for all.
std::map<std::string, std::string> dbfread_rows(const std::vector<Recovered>& tables, const std::string& script) {
  std::ofstream(script) << "import sys, dbfread\n"
                           "for path in sys.argv[1:]:\n"
                           "    print('== ' + path)\n"
                           "    for r in dbfread.DBF(path, load=True).records:\n"
                           "        print('%d;%s' % (r['ID'], r['NAME']))\n";
  std::string cmd = "/usr/bin/python3 " + script;
  for (const Recovered& t : tables) cmd += " '" + t.dbf + "'";
  return outside_reader_by_file(cmd);
}

// The NAME tag of every recovered index as XBase::Index (index_dump's reader) walks it.
std::map<std::string, std::string> index_reader_tags(const std::vector<Recovered>& tables, const std::string& script) {
  std::ofstream(script) << "use strict; use XBase::Index;\n"
                           "for my $f (@ARGV) {\n"
                           "  print \"== $f\\n\";\n"
                           "  my $ix = XBase::Index->new($f, tag => 'NAME') or die XBase::Index->errstr;\n"
                           "  $ix->prepare_select or die $ix->errstr;\n"
                           "  while (my @e = $ix->fetch) { $e[0] =~ s/ +$//; print \"@e\\n\"; }\n"
                           "}\n";
  std::string cmd = "perl " + script;
  bool any = false;
  for (const Recovered& t : tables)
    if (!t.mdx.empty() && !t.name_tag.empty()) {
      cmd += " '" + t.mdx + "'";
      any = true;
    }
  if (!any) return {};
  return outside_reader_by_file(cmd);
}

bool leave_incomplete(const std::string& dir);

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class DbfCrashTest : public testing::TestWithParam<CrashCase> {
 protected:
  // The table every case starts from: kRows rows, every tenth one (from the fifth) deleted.
  void SetUp() override {
    base = root.path("base");
    fs::create_directories(base);
    XbaseSettings s = settings_for_test();
    XbaseData* d = xbase_create(&s, (base + "/T.dbf").c_str(), kFields);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(xbase_index_create(d, nullptr, kTags), nullptr);
    for (long id = 1; id <= kRows; ++id) ASSERT_EQ(append_row(d, id, name_of(id)), 0);
    for (long r = 5; r <= kRows; r += 10) {
      ASSERT_EQ(xbase_go(d, r), 0);
      xbase_delete(d);
      ASSERT_EQ(xbase_write(d, r), 0);
    }
    before = row_set(d);
    ASSERT_EQ(xbase_close(d), 0);
    xbase_shutdown(&s);
  }

  ScratchDir root;
  std::string base;
  RowSet before;
};

TEST_P(DbfCrashTest, EveryCrashPointLeavesATableThatAgreesWithItsRows) {
  const CrashCase& c = GetParam();
  if (c.crash_in_open) {
    ASSERT_TRUE(leave_incomplete(base));
  }
  // The operation once to its end: its writes and the rows it leaves.
  const std::string whole = root.path("whole");
  copy_table(base, whole);
  RowSet after;
  long writes = 0;
  {
    XbaseSettings s = settings_for_test(c.write_through);
    const long start = xbase_writes_done();
    XbaseData* d = xbase_open(&s, (whole + "/T.dbf").c_str());
    ASSERT_NE(d, nullptr);
    const long opened = xbase_writes_done();
    ASSERT_TRUE(c.op(d)) << last_xbase_error_text;
    ASSERT_EQ(xbase_unlock(d), 0);
    writes = xbase_writes_done() - (c.crash_in_open ? start : opened);
    after = row_set(d);
    ASSERT_EQ(xbase_close(d), 0);
    xbase_shutdown(&s);
  }
  ASSERT_GT(writes, 0);

  std::vector<Recovered> tables;
  for (long n = 0; n <= writes; ++n) {
    for (bool torn : {false, true}) {
      if (n == writes && torn) continue;
      const std::string where = std::string(c.name) + " crash at write " + std::to_string(n + 1) + (torn ? " torn" : "");
      const std::string dir = root.path(std::to_string(n) + (torn ? "t" : "c"));
      copy_table(base, dir);
      const int status = run_child(c, dir, n == writes ? -1 : n, torn);
      ASSERT_EQ(status, n == writes ? 0 : kXbaseCrashExit) << where;
      tables.push_back(check_table(dir, before, after, n == writes, where));
      if (testing::Test::HasFailure()) return;
    }
  }

  const auto read_rows = dbfread_rows(tables, root.path("rows.py"));
  const auto read_tags = index_reader_tags(tables, root.path("tags.pl"));
  for (const Recovered& t : tables) {
    EXPECT_EQ(read_rows.count(t.dbf) ? read_rows.at(t.dbf) : "", t.rows) << t.dbf;
    if (!t.mdx.empty() && !t.name_tag.empty()) {
      EXPECT_EQ(read_tags.count(t.mdx) ? read_tags.at(t.mdx) : "", t.name_tag) << t.mdx;
    }
  }
}

bool append_ids(XbaseData* d, long first, long n) {
  for (long id = first; id < first + n; ++id)
    if (append_row(d, id, "NEW" + std::to_string(id)) != 0) return false;
  return true;
}

bool rewrite(XbaseData* d, long record, long id, const std::string& name) {
  if (xbase_go(d, record) != 0) return false;
  xbase_assign_long(xbase_field(d, "ID"), id);
  xbase_assign(xbase_field(d, "NAME"), name);
  return xbase_write(d, record) == 0;
}

bool delete_range(XbaseData* d, long first, long last) {
  for (long r = first; r <= last; ++r) {
    if (xbase_go(d, r) != 0) return false;
    if (xbase_deleted(d)) continue;
    xbase_delete(d);
    if (xbase_write(d, r) != 0) return false;
  }
  return true;
}

// A table left by a crash in the middle of writing out 100 appended rows: the case's open recovers it.
bool leave_incomplete(const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    XbaseSettings s = settings_for_test();
    XbaseData* d = xbase_open(&s, (dir + "/T.dbf").c_str());
    if (!d) _exit(2);
    xbase_crash_after_writes(3, true);
    append_ids(d, 1001, 100);
    xbase_unlock(d);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == kXbaseCrashExit;
}

std::vector<XbaseTagDef> tags_plus_one() {
  std::vector<XbaseTagDef> tags = kTags;
  tags.push_back({"NAMEID", "NAME+STR(ID,6,0)", "", 0, false});
  return tags;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, DbfCrashTest,
    testing::Values(
        CrashCase{"append1", [](XbaseData* d) { return append_ids(d, 1001, 1); }},
        CrashCase{"append100", [](XbaseData* d) { return append_ids(d, 1001, 100); }},
        CrashCase{"append3_write_through", [](XbaseData* d) { return append_ids(d, 1001, 3); }, false, true},
        CrashCase{"update_write_through",
                  [](XbaseData* d) { return rewrite(d, 3, 2003, "UPD3") && rewrite(d, 40, 2040, "UPD40"); }, false, true},
        CrashCase{"update", [](XbaseData* d) { return rewrite(d, 3, 2003, "UPD3") && rewrite(d, 40, 2040, "UPD40"); }},
        CrashCase{"delete", [](XbaseData* d) { return delete_range(d, 20, 29); }},
        CrashCase{"pack", [](XbaseData* d) { return xbase_pack(d) == 0; }},
        CrashCase{"reindex", [](XbaseData* d) { return xbase_reindex(xbase_index(d)) == 0; }},
        CrashCase{"create_index", [](XbaseData* d) { return xbase_index_create(d, nullptr, tags_plus_one()) != nullptr; }},
        CrashCase{"remove_index", [](XbaseData* d) { return xbase_index_remove(d, nullptr) == 0; }},
        CrashCase{"recovery", [](XbaseData*) { return true; }, true}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// A data file that may not grow (the file size limit): the append's record fails, so neither its
// keys nor the header's new count are written, the change set stays marked incomplete, and the next
// user recovers the table with its old rows and keys.
TEST(DbfFailedWrite, AnAppendThatCannotBeWrittenLeavesTheIndexAndCountAsTheyWere) {
  ScratchDir dir;
  const std::string path = dir.path("T.dbf"), index = dir.path("T.mdx");
  {
    XbaseSettings s = settings_for_test();
    XbaseData* d = xbase_create(&s, path.c_str(), kFields);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(xbase_index_create(d, nullptr, kTags), nullptr);
    for (long id = 1; id <= 30; ++id) ASSERT_EQ(append_row(d, id, name_of(id)), 0);
    ASSERT_EQ(xbase_close(d), 0);
    xbase_shutdown(&s);
  }
  const std::string dbf_before = read_file_bytes(path), mdx_before = read_file_bytes(index);
  pid_t pid = fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    XbaseSettings s = settings_for_test();
    XbaseData* d = xbase_open(&s, path.c_str());
    if (!d) _exit(2);
    const rlimit limit{rlim_t(dbf_before.size()), RLIM_INFINITY};
    if (append_row(d, 31, name_of(31)) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    const int rc = xbase_unlock(d);
    const bool named = last_xbase_error_text.find(path) != std::string::npos;
    _exit(rc == E4WRITE && named ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the append's failure is E4WRITE and names the file";
  const std::string dbf_after = read_file_bytes(path);
  EXPECT_EQ(read_file_bytes(index), mdx_before) << "no key of the lost row written";
  ASSERT_EQ(dbf_after.size(), dbf_before.size());
  EXPECT_EQ(dbf_after.substr(4, 4), dbf_before.substr(4, 4)) << "the count is the old one";
  EXPECT_EQ(dbf_after[14], 1) << "the change set stays marked incomplete";
  XbaseSettings s = settings_for_test();
  XbaseData* d = xbase_open(&s, path.c_str());
  ASSERT_NE(d, nullptr) << last_xbase_error_text;
  EXPECT_EQ(xbase_record_count(d), 30);
  xbase_tag_select(d, xbase_tag(d, "ID"));
  EXPECT_EQ(xbase_seek_double(d, 30), 0);
  EXPECT_EQ(xbase_close(d), 0);
  xbase_shutdown(&s);
}

}  // namespace
