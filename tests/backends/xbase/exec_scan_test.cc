// Scans over one tag: for a table of conditions, the records the planned key range walks must
// hold every record that python3-dbfread's brute-force filter selects, in the tag's order for the
// scan's direction; conditions that allow a range must also skip records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/exec/exec_scan.h"
#include "backends/xbase/sql/sql_where.h"
#include "tests/backends/xbase/engine_db_fixture.h"

namespace {

// Each field's position here is the column number the rest of the file uses: ID 0, NAME 1, VAL 2,
// DAY 3, CODE 4, CNT 5, so a case's key {4, 1} means CODE then NAME.
const std::vector<XbaseFieldDef> kFields = {
    {"ID", 'N', 4, 0}, {"NAME", 'C', 4, 0}, {"VAL", 'N', 8, 2}, {"DAY", 'D', 8, 0}, {"CODE", 'C', 2, 0}, {"CNT", 'N', 5, 0}};

// Field texts stored as given by SetUp; a record's ID is not listed because SetUp numbers the
// records 1 to 10 in this order.
struct row {
  const char* name;
  const char* val;
  const char* day;
  const char* code;
  const char* cnt;
};
// Names with bytes below the blank, shorter names, negative and fractional numbers, blank dates.
const std::vector<row> kRows = {
    {"AB", "-12.50", "20240131", "X", "-3"},  {"AB\x01", "3.25", "20231231", "X", "7"},
    {"ABC", "0.00", "        ", "Y", "0"},    {"A", "-0.75", "20240101", "X", "12"},
    {"ABCD", "100.00", "20240131", "Y", "-12"}, {"B", "-100.00", "19991231", "Z", "5"},
    {"AB", "3.25", "20240215", "Y", "3"},     {"", "7.00", "20240131", "X", "-1"},
    {"ZZ", "2.50", "20240101", "Z", "2"},     {"AB!", "-2.50", "20240301", "X", "-2"},
};

// Six tags, each with the unique flag 0: CN keys on CODE then NAME, DC on the DTOS text of DAY
// then CODE, SC on the STR text of CNT then CODE, the others on one field.
const std::vector<XbaseTagDef> kTags = {
    {"CN", "CODE+NAME", "", 0, false},  {"VAL", "VAL", "", 0, false},  {"DAY", "DAY", "", 0, false},
    {"DC", "DTOS(DAY)+CODE", "", 0, false}, {"SC", "STR(CNT,5,0)+CODE", "", 0, false},
    {"CNT", "CNT", "", 0, false},
};

// Linear search by name; an unknown name gives -1, which the test then stores as the predicate's
// param.
int column_of(const std::string& name) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i].name == name) return static_cast<int>(i);
  return -1;
}

// The test's stand-in for the engine's value storing: quoted texts as their content, numbers
// as numbers.
int store_value(const where_node& p, XbaseField* field, key_bound_value* v) {
  // IS predicates, a missing value and a NULL literal all mark the bound null and blank the field;
  // every path returns 0.
  if (p.code == SQL_IS || !p.value || p.value->code == SQL_NULL) {
    v->null = true;
    xbase_assign(field, "");
    return 0;
  }
  std::string text = p.value->text;
  // Quoted literals drop their first and last characters, so 'AB' is stored as AB.
  if (p.value->code == SQL_QUOTED) {
    text = text.substr(1, text.size() >= 2 ? text.size() - 2 : 0);
    xbase_assign(field, text);
    return 0;
  }
  // Other literals go through strtod and are stored as doubles, so -2.5 reaches VAL as -2.5.
  v->number = true;
  v->real = std::strtod(text.c_str(), nullptr);
  xbase_assign_double(field, v->real);
  return 0;
}

// One scan to check: the SQL and Python forms must select the same records, and key gives the
// tag's key columns in kFields numbering.
struct scan_case {
  const char* where;      // the SQL condition
  const char* python;     // the same condition over a dbfread record r
  const char* tag;        // the tag walked
  std::vector<int> key;   // its key columns
  // 1 walks from the tag's top forward, -1 from its bottom backward, matching the full walk the
  // test compares against.
  int direction;
  // True demands fewer than all ten records walked; false demands all ten.
  bool ranged;            // the range must skip records
};

class ExecScan : public ::testing::Test {
 protected:
  // Records are appended before the index exists, so every tag is built over all ten; the flush
  // lets dbfread read the finished file.
  void SetUp() override {
    xbase_init(&settings_);
    const std::string path = dir_.path("t.dbf");
    data_ = xbase_create(&settings_, path.c_str(), kFields);
    ASSERT_NE(data_, nullptr);
    int id = 1;
    for (const row& r : kRows) {
      xbase_blank(data_);
      xbase_assign_long(xbase_field(data_, "ID"), id++);
      xbase_assign(xbase_field(data_, "NAME"), r.name);
      xbase_assign(xbase_field(data_, "VAL"), r.val);
      xbase_assign(xbase_field(data_, "DAY"), r.day);
      xbase_assign(xbase_field(data_, "CODE"), r.code);
      xbase_assign(xbase_field(data_, "CNT"), r.cnt);
      ASSERT_EQ(xbase_append(data_), 0);
    }
    ASSERT_NE(xbase_index_create(data_, dir_.path("t.mdx").c_str(), kTags), nullptr);
    ASSERT_EQ(xbase_flush(data_), 0);
  }
  void TearDown() override {
    xbase_shutdown(&settings_);
  }

  // For each condition, the IDs it selects by dbfread's brute force, in record order: one run.
  std::vector<std::vector<int>> expected(const std::vector<const char*>& conditions) {
    // One Python run serves every condition: each becomes a lambda, and each output line is the
    // condition's number followed by the IDs it selects.
    const std::string script = dir_.path("f.py");
    std::ofstream py(script);
    py << "import sys, dbfread, datetime\n"
          "D = lambda s: datetime.date(int(s[:4]), int(s[4:6]), int(s[6:]))\n"
          "rows = list(dbfread.DBF(sys.argv[1], encoding='latin-1', char_decode_errors='strict'))\n"
          "conds = [\n";
    for (const char* c : conditions) py << "  lambda r: " << c << ",\n";
    py << "]\n"
          "for i, c in enumerate(conds):\n"
          "    print(i, *[int(r['ID']) for r in rows if c(r)])\n";
    py.close();
    std::istringstream out(run_command("/usr/bin/python3 " + script + " " + dir_.path("t.dbf")));
    std::vector<std::vector<int>> ids(conditions.size());
    for (std::string line; std::getline(out, line);) {
      std::istringstream l(line);
      std::size_t i;
      // A line whose first token is not a known condition number is skipped, so a Python error
      // message adds no IDs.
      if (!(l >> i) || i >= ids.size()) continue;
      for (int id; l >> id;) ids[i].push_back(id);
    }
    return ids;
  }

  XbaseSettings settings_;
  XbaseData* data_ = nullptr;
  DbDir dir_;
};

// The CNT case with ±2.5 is written as -2 to 2 in Python because CNT holds whole numbers; Python
// date conditions test r['DAY'] first because dbfread gives a blank date as None.
const std::vector<scan_case> kCases = {
    {"CODE = 'X'", "r['CODE'] == 'X'", "CN", {4, 1}, 1, true},
    {"CODE = 'X' AND NAME >= 'AB'", "r['CODE'] == 'X' and r['NAME'] >= 'AB'", "CN", {4, 1}, 1, true},
    {"CODE = 'X' AND NAME > 'AB'", "r['CODE'] == 'X' and r['NAME'] > 'AB'", "CN", {4, 1}, -1, true},
    {"CODE = 'X' AND NAME <= 'AB'", "r['CODE'] == 'X' and r['NAME'] <= 'AB'", "CN", {4, 1}, 1, true},
    {"CODE >= 'Y' AND NAME < 'B'", "r['CODE'] >= 'Y' and r['NAME'] < 'B'", "CN", {4, 1}, -1, true},
    {"CODE BETWEEN 'X' AND 'Y'", "'X' <= r['CODE'] <= 'Y'", "CN", {4, 1}, 1, true},
    {"CODE = 'X' OR NAME = 'ZZ'", "r['CODE'] == 'X' or r['NAME'] == 'ZZ'", "CN", {4, 1}, 1, false},
    {"NOT CODE = 'X'", "not r['CODE'] == 'X'", "CN", {4, 1}, 1, false},
    {"VAL >= -2.5 AND VAL < 3.25", "-2.5 <= r['VAL'] < 3.25", "VAL", {2}, 1, true},
    {"VAL > -100 AND VAL <= -0.75", "-100 < r['VAL'] <= -0.75", "VAL", {2}, -1, true},
    {"VAL = 3.25", "r['VAL'] == 3.25", "VAL", {2}, -1, true},
    {"CNT >= -2.5 AND CNT <= 2.5", "-2 <= r['CNT'] <= 2", "CNT", {5}, 1, true},
    {"CNT <= -2.5", "r['CNT'] <= -2", "CNT", {5}, -1, true},
    {"DAY >= '20240101' AND DAY <= '20240131'", "r['DAY'] and D('20240101') <= r['DAY'] <= D('20240131')",
     "DAY", {3}, 1, true},
    {"DAY = '20240131' AND CODE = 'X'", "r['DAY'] == D('20240131') and r['CODE'] == 'X'", "DC", {3, 4}, -1, true},
    {"DAY > '20231231'", "r['DAY'] and r['DAY'] > D('20231231')", "DC", {3, 4}, 1, true},
    // Keys of STR() texts do not sort as negative numbers do: the whole tag is walked.
    {"CNT >= -3 AND CNT <= 3", "-3 <= r['CNT'] <= 3", "SC", {5, 4}, 1, false},
};

// Python selects every case's records in one run; each case is then parsed, planned over its tag
// and walked, and the walk is compared with the selection and with the tag's own order.
TEST_F(ExecScan, RangesHoldEveryRecordTheConditionSelects) {
  std::vector<const char*> conditions;
  for (const scan_case& c : kCases) conditions.push_back(c.python);
  const std::vector<std::vector<int>> selected = expected(conditions);
  for (std::size_t ci = 0; ci < kCases.size(); ++ci) {
    const scan_case& c = kCases[ci];
    SCOPED_TRACE(c.where);
    std::string text = c.where;
    sql_cursor cur{&text, 0};
    where_list where;
    ASSERT_GE(parse_where(cur, where, where_mode::other), 0);
    for (where_node& n : where)
      if (n.is_predicate()) n.column->param = static_cast<int16_t>(column_of(n.column->text));
    XbaseTag* tag = xbase_tag(data_, c.tag);
    ASSERT_NE(tag, nullptr);
    // A copy of the record buffer, to check that planning leaves it byte for byte as it was even
    // though store_value writes into fields.
    const std::string before(xbase_record(data_), xbase_record_width(data_));
    table_scan scan;
    scan.data = data_;
    scan.tag = tag;
    scan.direction = c.direction;
    scan.keys = plan_key_range(data_, tag, c.key, where, store_value);
    EXPECT_EQ(std::string(xbase_record(data_), xbase_record_width(data_)), before);
    ASSERT_EQ(scan_start(scan), 0);
    std::vector<int> walked;
    // scan_check gives -1 at the end of the range and 0 for a record kept; records with other
    // results are stepped past without being counted.
    for (int rc; (rc = scan_check(scan)) != -1;) {
      if (rc == 0) walked.push_back(static_cast<int>(xbase_field_long(xbase_field(data_, "ID"))));
      ASSERT_GE(scan_step(scan), 0);
    }
    const std::vector<int>& want = selected[ci];
    // Each case selects at least one record, so the containment check below is never vacuous.
    ASSERT_FALSE(want.empty());
    // Containment only: the walk may hold records the condition rejects, and the condition itself
    // is not reapplied here.
    for (int id : want) EXPECT_NE(std::find(walked.begin(), walked.end(), id), walked.end()) << "missed " << id;
    if (c.ranged)
      EXPECT_LT(walked.size(), kRows.size());
    else
      EXPECT_EQ(walked.size(), kRows.size());
    // The walk follows the tag in the scan's direction.
    std::vector<int> full;
    // The whole tag in the scan's direction; each walked ID must be found at or after the previous
    // one's place in it, so the walk must be a subsequence of this order.
    xbase_tag_select(data_, tag);
    for (int rc = c.direction < 0 ? xbase_bottom(data_) : xbase_top(data_); rc == 0;
         rc = xbase_skip(data_, c.direction))
      full.push_back(static_cast<int>(xbase_field_long(xbase_field(data_, "ID"))));
    auto at = full.begin();
    for (int id : walked) {
      at = std::find(at, full.end(), id);
      ASSERT_NE(at, full.end()) << "out of order " << id;
    }
  }
}

// A date field of the engine's width holds the time of day: a key range over a tag of a text and
// such a date tells times within one day apart, and walks them in time order.
TEST(ExecScanWideDate, RangeWithinOneDayWalksItsTimesInOrder) {
  // A D field of width 17 holds YYYYMMDDhhmmssmmm, the date with time to the millisecond.
  XbaseSettings settings;
  xbase_init(&settings);
  DbDir dir;
  XbaseData* data = xbase_create(&settings, dir.path("w.dbf").c_str(), {{"TAG", 'C', 4, 0}, {"AT", 'D', 17, 0}});
  ASSERT_NE(data, nullptr);
  // 080000249 lies one millisecond below the lower bound and 080000250 exactly on it; the B
  // record, 20240130 and 20240201 each fail one part of the condition.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"A", "20240131120000000"}, {"A", "20240131080000250"}, {"B", "20240131090000000"},
      {"A", "20240131235959999"}, {"A", "20240131080000249"}, {"A", "20240201000000000"},
      {"A", "20240130235959999"},
  };
  for (const auto& [tag, at] : rows) {
    xbase_blank(data);
    xbase_assign(xbase_field(data, "TAG"), tag);
    xbase_assign(xbase_field(data, "AT"), at);
    ASSERT_EQ(xbase_append(data), 0);
  }
  // One tag whose key is TAG then DTOS(AT), so times within the same TAG sort by the full
  // seventeen-digit text.
  ASSERT_NE(xbase_index_create(data, dir.path("w.mdx").c_str(), {{"TA", "TAG+DTOS(AT)", "", 0, false}}), nullptr);
  std::string text = "TAG = 'A' AND AT >= '20240131080000250' AND AT <= '20240131235959999'";
  sql_cursor cur{&text, 0};
  where_list where;
  ASSERT_GE(parse_where(cur, where, where_mode::other), 0);
  for (where_node& n : where)
    if (n.is_predicate()) n.column->param = static_cast<int16_t>(n.column->text == "TAG" ? 0 : 1);
  table_scan scan;
  scan.data = data;
  scan.tag = xbase_tag(data, "TA");
  scan.direction = 1;
  scan.keys = plan_key_range(data, scan.tag, {0, 1}, where, store_value);
  ASSERT_EQ(scan_start(scan), 0);
  std::vector<std::string> walked;
  for (int rc; (rc = scan_check(scan)) != -1;) {
    if (rc == 0) walked.push_back(xbase_field_text(xbase_field(data, "AT")));
    ASSERT_GE(scan_step(scan), 0);
  }
  // The exact list is required: the 249-millisecond record and the three others outside the
  // condition must all stay out, and times come in ascending order.
  EXPECT_EQ(walked, (std::vector<std::string>{"20240131080000250", "20240131120000000", "20240131235959999"}));
  xbase_shutdown(&settings);
}

}  // namespace
