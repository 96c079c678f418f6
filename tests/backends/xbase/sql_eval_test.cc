// WHERE conditions evaluated on the records of a small dBASE table, with literal and bound
// values; storing values into fields; the type mappings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/sql/sql_eval.h"
#include "backends/xbase/sql/sql_parser.h"
#include "backends/xbase/sql/sql_reader.h"
#include "core/backend/backend_kit.h"
#include "core/backend/svda.h"

namespace {

namespace fs = std::filesystem;

// Rows of the fixture table T, by record number:
//   NAME C(5)  DAY D  QTY N(6)  AMT N(8,2)  OK L
// 1 "AB"      20240115  5     12.50       T
// 2 "ABCDE"   blank     -3    -1.25       F
// 3 blank     20231231  0     0           blank
// 4 "O'B"     20240301  120   99.99       Y
class EvalFixture : public ::testing::Test {
 protected:
  // The directory name carries the process id, so concurrent runs of this binary do not share a
  // table file.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sql_eval_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    xbase_init(&settings_);
    const std::string path = (dir_ / "t.dbf").string();
    data_ = xbase_create(&settings_, path.c_str(),
                         {{"NAME", 'C', 5, 0}, {"DAY", 'D', 8, 0}, {"QTY", 'N', 6, 0},
                          {"AMT", 'N', 8, 2}, {"OK", 'L', 1, 0}});
    ASSERT_NE(data_, nullptr);
    // Fields are numbered from 1 and columns_ from 0. columns_[i] is therefore field i + 1 in the
    // order NAME, DAY, QTY, AMT, OK, which the tests below index directly.
    for (int i = 1; i <= xbase_field_count(data_); ++i) columns_.push_back(column_row_of(xbase_field_at(data_, i)));
    // Record numbers follow the order of appends, giving records 1 to 4 of the table above.
    add("AB", "20240115", "5", "12.50", "T");
    add("ABCDE", "", "-3", "-1.25", "F");
    add("", "20231231", "0", "0", "");
    add("O'B", "20240301", "120", "99.99", "Y");
  }
  void TearDown() override {
    xbase_shutdown(&settings_);
    fs::remove_all(dir_);
  }

  void add(const char* name, const char* day, const char* qty, const char* amt, const char* ok) {
    // The buffer is blanked before each record. An empty string then leaves its field blank, which
    // the conditions read as NULL for NAME, DAY and OK.
    xbase_blank(data_);
    const char* values[] = {name, day, qty, amt, ok};
    for (int i = 0; i < 5; ++i) xbase_assign(columns_[i].field, values[i]);
    ASSERT_EQ(xbase_append(data_), 0);
  }

  // Parses the condition, binds its columns as prepare does, and gives the matching records.
  std::string select(const std::string& condition, const SVDA* params = nullptr, int32_t row = 0) {
    std::string text = "SELECT * FROM T WHERE " + condition;
    // Clearing first means any nonzero sv_last_error seen below comes from this parse or
    // evaluation.
    sv_report_clear();
    std::unique_ptr<sql_statement> st = sql_parse(text);
    if (!st) return "parse error " + std::to_string(sv_last_error);
    for (where_node& n : st->where) {
      if (!n.is_predicate()) continue;
      // Each predicate's column token carries its index in columns_ through its param field.
      // eval_where is then given columns_ alongside the list.
      n.column->param = static_cast<int16_t>(column_index(columns_, sql_column_name(n.column->text)));
    }
    std::string rows;
    // Records are visited from 1 and made current with xbase_go before each evaluation. Matching
    // record numbers are joined with no separator, so records 1 and 4 give "14" and no match gives
    // "".
    for (long r = 1; r <= xbase_record_count(data_); ++r) {
      xbase_go(data_, r);
      const int match = eval_where(st->where, columns_, params, row);
      // The first evaluation error ends the scan, and any matches found so far are dropped.
      if (sv_last_error) return "eval error " + std::to_string(sv_last_error);
      if (match) rows += std::to_string(r);
    }
    return rows;
  }

  fs::path dir_;
  XbaseSettings settings_;
  XbaseData* data_ = nullptr;
  std::vector<column_row> columns_;
};

TEST_F(EvalFixture, ConditionsSelectRows) {
  // These cases pin down several behaviours. Trailing blanks in a literal are ignored. "= NULL"
  // selects the same records as IS NULL. A quoted '120' compares with a numeric field. A logical
  // field answers 1/'Yes' and 0/'no'. NOT binds to the BETWEEN alone, so "NOT QTY BETWEEN 0 AND 5
  // OR NAME = 'AB'" gives 2, 4 and then 1.
  struct { const char* condition; const char* rows; } cases[] = {
      {"NAME = 'AB'", "1"},
      {"NAME = 'AB   '", "1"},
      {"NAME > 'A' AND NAME < 'AC'", "12"},
      {"NAME = 'ABCDEFG'", "2"},  // a value longer than the field matches its places
      {"NAME = 'O''B'", "4"},
      {"NAME = \"O'B\"", "4"},
      {"NAME IS NULL", "3"},
      {"NAME IS NOT NULL", "124"},
      {"NAME = NULL", "3"},
      {"DAY IS NULL", "2"},
      {"DAY >= '20240101'", "14"},
      {"DAY BETWEEN '20240101' AND '20240201'", "1"},
      {"QTY IS NULL", ""},  // a numeric field is never NULL
      {"QTY IS NOT NULL", "1234"},
      {"QTY = -3", "2"},
      {"QTY < 0", "2"},
      {"QTY > -5 AND QTY < 6", "123"},
      {"QTY BETWEEN 0 AND 5", "13"},
      {"NOT QTY BETWEEN 0 AND 5", "24"},
      {"NOT QTY BETWEEN 0 AND 5 OR NAME = 'AB'", "124"},
      {"QTY = '120'", "4"},
      {"AMT = 12.5", "1"},
      {"AMT < -1", "2"},
      {"AMT BETWEEN -2 AND 13", "123"},
      {"OK = 1", "14"},
      {"OK = 'Yes'", "14"},
      {"OK = 0", "2"},
      {"OK = 'no'", "2"},
      {"OK IS NULL", "3"},
      {"OK IS NOT NULL", "124"},
      {"(QTY = 5 OR QTY = 120) AND NOT OK = 0", "14"},
      {"QTY = 5 OR (QTY = 0", "parse error -1503"},  // an unclosed group is refused
      {"QTY <> 5", "234"},
  };
  // The condition is streamed into each failure, so a broken row of the table is identified.
  for (const auto& c : cases) EXPECT_EQ(select(c.condition), c.rows) << c.condition;
}

// A logical field holding '?' has no value, as a blank one: it is NULL and neither true nor false.
TEST_F(EvalFixture, LogicalQuestionMarkIsNull) {
  ASSERT_EQ(xbase_go(data_, 3), 0);
  // Record 3's OK was already blank, so every expectation below repeats the blank case, now with
  // '?' stored.
  xbase_assign(columns_[4].field, "?");
  ASSERT_EQ(xbase_write(data_, 3), 0);
  EXPECT_EQ(select("OK IS NULL"), "3");
  EXPECT_EQ(select("OK = 1"), "14");
  EXPECT_EQ(select("OK = 0"), "2");
}

TEST_F(EvalFixture, ParametersAreReadFromTheirBuffers) {
  // Three entries, one per marker in the order the markers appear. The widths of 4 and 8 match the
  // int32_t and double copied in below.
  svda_ptr params(svda_new(3));
  ASSERT_TRUE(params);
  params->var[0].type = SVDA_MESSAGE;
  params->var[0].width = 6;
  params->var[1].type = SVDA_LONG_ANALOG;
  params->var[1].width = 4;
  params->var[2].type = SVDA_FLOAT;
  params->var[2].width = 8;
  ASSERT_EQ(svda_alloc_rows(params.get(), 1), 0);
  // Three bytes copy "AB" together with its terminator into the 6-wide message entry.
  std::memcpy(params->var[0].data, "AB", 3);
  const int32_t qty = -3;
  std::memcpy(params->var[1].data, &qty, sizeof qty);
  const double amt = 99.99;
  std::memcpy(params->var[2].data, &amt, sizeof amt);
  // The three markers match record 1 by NAME, record 2 by QTY -3 and record 4 by AMT 99.99.
  EXPECT_EQ(select("NAME = ? OR QTY = ? OR AMT = ?", params.get()), "124");
  // With the first entry NULL, "NAME = ?" selects the blank NAME of record 3, as the literal NULL
  // does.
  svda_ind_set(params.get(), params->var[0], 0, -1);
  EXPECT_EQ(select("NAME = ?", params.get()), "3");
}

// Each row of a parameter descriptor is read at its own place; bytes above 127 sort after ASCII.
TEST_F(EvalFixture, ParametersAreReadAtTheirRowAndBytesCompareUnsigned) {
  svda_ptr params(svda_new(1));
  ASSERT_TRUE(params);
  params->var[0].type = SVDA_LONG_ANALOG;
  params->var[0].width = 4;
  ASSERT_EQ(svda_alloc_rows(params.get(), 3), 0);
  const int32_t qty[] = {5, -3, 120};
  // Row r of the single entry starts r * 4 bytes into its data, and `row` in select picks which
  // one is compared.
  for (int r = 0; r < 3; ++r) std::memcpy(params->var[0].data + r * 4, &qty[r], 4);
  svda_ind_set(params.get(), params->var[0], 2, -1);
  EXPECT_EQ(select("QTY = ?", params.get(), 0), "1");
  EXPECT_EQ(select("QTY = ?", params.get(), 1), "2");
  // QTY is never NULL, so a NULL marker value matches no record.
  EXPECT_EQ(select("QTY = ?", params.get(), 2), "");  // NULL at that row
  // Every NAME, the blank one of record 3 included, sorts below a single byte above 127.
  EXPECT_EQ(select("NAME < '\xe9'"), "1234");
  EXPECT_EQ(select("NAME > '\xe9'"), "");
}

TEST_F(EvalFixture, StackLimits) {
  std::string wide = "QTY = 1";
  // Postfix puts each OR straight after its second operand. A flat chain of 101 predicates
  // therefore never has more than two values waiting.
  for (int i = 0; i < 100; ++i) wide += " OR QTY = 120";
  EXPECT_EQ(select(wide), "4");
  std::string deep = "QTY = 1";
  // Nesting puts 101 predicates ahead of the first OR, which the evaluator refuses with -1102.
  for (int i = 0; i < 100; ++i) deep += " OR (QTY = 120";
  deep += std::string(100, ')');
  EXPECT_EQ(select(deep), "eval error -1102");
  // A leading AND passes the parse here and is refused only at evaluation, with -1101.
  EXPECT_EQ(select("AND QTY = 5"), "eval error -1101");
}

TEST_F(EvalFixture, StoringValues) {
  sql_token number;
  number.code = SQL_NUMBER;
  number.text = "12.5";
  sql_token quoted;
  quoted.code = SQL_QUOTED;
  quoted.text = "'it's'";
  sql_token five;
  five.code = SQL_NUMBER;
  five.text = "5";
  xbase_go(data_, 1);
  // Cleared first because field_assign refuses while a code is pending, as the last call of this
  // test shows.
  sv_report_clear();
  EXPECT_EQ(field_assign(columns_[3], value_of_literal(number)), 0);
  // "12.5" stored in N(8,2) is right-aligned to 8 places with two decimals.
  EXPECT_EQ(xbase_field_text(columns_[3].field), "   12.50");
  EXPECT_EQ(field_assign(columns_[0], value_of_literal(quoted)), 0);
  // The enclosing quotes are dropped and the text is blank-padded to NAME's 5 places.
  EXPECT_EQ(xbase_field_text(columns_[0].field), "it's ");
  EXPECT_EQ(field_assign(columns_[4], value_of_literal(five)), 0);
  EXPECT_EQ(xbase_field_text(columns_[4].field), "T");
  EXPECT_EQ(field_assign(columns_[1], value_null()), 0);
  EXPECT_EQ(xbase_field_text(columns_[1].field), "        ");
  // A number cannot be stored into a date field; the call fails and sets -1223.
  EXPECT_EQ(field_assign(columns_[1], value_of_literal(five)), -1);
  EXPECT_EQ(sv_last_error, -1223);
  // A code set earlier is reported and nothing is stored.
  EXPECT_EQ(field_assign(columns_[2], value_of_literal(five)), -1);
}

TEST(SqlTypes, ColumnDefinitionsAndDescriptorShapes) {
  // Each row is code, length and scale in, then the expected result and field type, width and
  // decimals. A nonzero result skips the field checks. DEC(8,2) widens to 9 while DEC(19,2) and
  // DEC(8,0) keep their lengths. A length of 20, and code 379, are refused.
  struct { int16_t code, length, scale; int result; char type; int width, decimals; } defs[] = {
      {380, 0, 0, 0, 'N', 11, 0}, {381, 0, 0, 0, 'N', 6, 0},  {382, 0, 0, 0, 'F', 11, 5},
      {383, 10, 0, 0, 'C', 10, 0}, {384, 0, 0, 0, 'D', 17, 0}, {385, 8, 2, 0, 'N', 9, 2},
      {385, 19, 2, 0, 'N', 19, 2}, {385, 8, 0, 0, 'N', 8, 0}, {385, 20, 0, -1228, 0, 0, 0},
      {379, 0, 0, -1219, 0, 0, 0},
  };
  for (const auto& d : defs) {
    sql_entry e;
    e.name = "X";
    e.type_code = d.code;
    e.length = d.length;
    e.scale = d.scale;
    XbaseFieldDef f{};
    EXPECT_EQ(column_def_to_field(e, f), d.result) << d.code;
    if (d.result) continue;
    EXPECT_EQ(f.type, d.type);
    EXPECT_EQ(f.width, d.width);
    EXPECT_EQ(f.decimals, d.decimals);
  }
  // These map the other way: 'N' 11 wide and 'N' 6 wide give back the codes that built those
  // widths above. A logical field shares the 6-wide code, and 'M' has none (-1).
  EXPECT_EQ(field_sql_type('N', 11, 0), 380);
  EXPECT_EQ(field_sql_type('N', 6, 0), 381);
  EXPECT_EQ(field_sql_type('L', 1, 0), 381);
  EXPECT_EQ(field_sql_type('N', 8, 2), 385);
  EXPECT_EQ(field_sql_type('M', 10, 0), -1);
  column_row date{"D", 384, 'D', 17, 0, nullptr};
  column_row short_date{"D", 384, 'D', 8, 0, nullptr};
  column_row text{"C", 383, 'C', 5, 0, nullptr};
  column_row logical{"L", 381, 'L', 1, 0, nullptr};
  // Descriptor widths differ from field widths: a date 17 wide gives 20 and one 8 wide gives 11,
  // while C(5) gives 6.
  EXPECT_EQ(column_descriptor_shape(date).width, 20);
  EXPECT_EQ(column_descriptor_shape(short_date).width, 11);
  EXPECT_EQ(column_descriptor_shape(date).sql_class, 52);
  EXPECT_EQ(column_descriptor_shape(text).width, 6);
  EXPECT_EQ(column_descriptor_shape(logical).type, 0);
}

TEST(SqlTypes, PaddedTextHelpers) {
  // Quotes around the first argument and the field's trailing blanks take no part in the
  // comparison. "A" against "AB   " gives -1 because its padding blank sorts before 'B'.
  EXPECT_EQ(text_compare_padded("'AB'", "AB   ", 5), 0);
  EXPECT_EQ(text_compare_padded("AB", "AB   ", 5), 0);
  EXPECT_EQ(text_compare_padded("AC", "AB   ", 5), 1);
  EXPECT_EQ(text_compare_padded("A", "AB   ", 5), -1);
  EXPECT_EQ(copy_first_word("TNAME  rest", 32), "TNAME");
  EXPECT_EQ(copy_padded("T", 4), "T   ");
}

}  // namespace
