// The statement parsers: one table of statement texts with what each parses into, written as a
// one-line summary, or the exact code and parser message it is refused with.
#include <gtest/gtest.h>

#include <string>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_settings.h"
#include "backends/xbase/sql/sql_parser.h"
#include "core/backend/backend_kit.h"

namespace {

// Renders WHERE node codes for where_text. IS and IS NOT carry their own leading space and NULL,
// so a predicate reads "X IS NULL". An unlisted code prints as "?op<code>", so an unexpected node
// shows up in a failing summary.
std::string op_text(int16_t code) {
  switch (code) {
    case SQL_LT: return "<";
    case SQL_LE: return "<=";
    case SQL_NE: return "<>";
    case SQL_EQ: return "=";
    case SQL_GT: return ">";
    case SQL_GE: return ">=";
    case SQL_IS: return " IS NULL";
    case SQL_IS_NOT: return " IS NOT NULL";
    case SQL_AND: return "AND";
    case SQL_OR: return "OR";
    case SQL_NOT: return "NOT";
    case SQL_LPAREN: return "(";
    default: return "?op" + std::to_string(code);
  }
}

// Each entry prints as its name, then "(code length scale)" only for a nonzero type code, then
// "@position" only for a position of 0 or more. Names can be empty: "INSERT INTO T VALUES (1, ?,
// ?)" gives "@1,@2".
std::string entries_text(const std::vector<sql_entry>& entries) {
  std::string out;
  for (const sql_entry& e : entries) {
    if (!out.empty()) out += ",";
    out += e.name;
    if (e.type_code) out += "(" + std::to_string(e.type_code) + " " + std::to_string(e.length) + " " +
                            std::to_string(e.scale) + ")";
    if (e.position >= 0) out += "@" + std::to_string(e.position);
  }
  return out;
}

// The list is printed in its stored postfix order, so operators follow their operands. "A = 1 OR B
// = 2 AND Z = 3" prints "A=1 B=2 Z=3 AND OR". A marker value prints as "?" followed by its param
// number, and IS forms print no value.
std::string where_text(const where_list& list) {
  std::string out;
  for (const where_node& n : list) {
    if (!out.empty()) out += " ";
    if (!n.is_predicate()) {
      out += op_text(n.code);
      continue;
    }
    out += n.column->text + op_text(n.code);
    if (n.code == SQL_IS || n.code == SQL_IS_NOT) continue;
    out += n.value->text;
    if (n.value->code == SQL_PARAM) out += std::to_string(n.value->param);
  }
  return out;
}

// kind table [select] (params) {literals} where: ... order: ...
std::string summary(const sql_statement& st) {
  // The kind code and table are always printed; DROP INDEX has no table, so its summary holds two
  // blanks in a row. The other parts appear only when present. "SELECT *" has no select list and
  // prints just "260 T".
  std::string out = std::to_string(st.kind) + " " + st.table;
  if (st.select) out += " [" + entries_text(*st.select) + "]";
  if (st.params) out += " (" + entries_text(*st.params) + ")";
  if (st.set_count) out += " set:" + std::to_string(st.set_count);
  if (!st.literals.empty()) {
    out += " {";
    for (std::size_t i = 0; i < st.literals.size(); ++i) {
      if (i) out += ",";
      // Only the "#n" suffix is added here, from param. The "$..." part in the expected strings is
      // already in the literal texts, e.g. "5$B", or "1$" followed by "#0".
      out += st.literals[i]->text;
      if (st.literals[i]->param >= 0) out += "#" + std::to_string(st.literals[i]->param);
    }
    out += "}";
  }
  if (!st.where.empty()) out += " where: " + where_text(st.where);
  if (!st.order_by.empty()) {
    out += " order:";
    // Each ORDER BY token is printed on its own, so a direction word shows up as a separate item:
    // "order: A DESC B".
    for (const auto& t : st.order_by) out += " " + t->text;
  }
  return out;
}

struct parse_case {
  const char* text;
  const char* result;  // the summary, or "error <code>: <message>"
};

class ParserTable : public ::testing::TestWithParam<parse_case> {};

TEST_P(ParserTable, ParsesOrRefuses) {
  std::string text = GetParam().text;
  // Cleared first so the code and text compared below come only from this parse. A statement that
  // parses must also leave sv_last_error at 0.
  sv_report_clear();
  std::unique_ptr<sql_statement> st = sql_parse(text);
  std::string got;
  if (st) {
    EXPECT_EQ(sv_last_error, 0) << GetParam().text;
    got = summary(*st);
  } else {
    got = "error " + std::to_string(sv_last_error) + ": " + sv_last_text();
  }
  EXPECT_EQ(got, GetParam().result) << GetParam().text;
}

// Several behaviours show only in the expectations. A trailing comma before FROM is accepted.
// Column names are cut to 11 characters, while a table name of 32 characters is accepted and one
// of 33 is refused. BETWEEN becomes >= and <= joined by AND. INSERT may give fewer values than
// listed columns. A sign before a quoted literal is dropped. PACK TABLE ignores a trailing word,
// which DROP TABLE refuses.
INSTANTIATE_TEST_SUITE_P(
    Statements, ParserTable,
    ::testing::Values(
        // SELECT
        parse_case{"SELECT * FROM T", "260 T"},
        parse_case{"select a, t.b from t", "260 T [A,B]"},
        parse_case{"SELECT A, FROM T", "260 T [A]"},
        parse_case{"SELECT A B FROM T", "error -1514: Expecting reserved word FROM found : B."},
        parse_case{"SELECT A", "error -1506: Expecting comma found : end of line."},
        parse_case{"SELECT", "error -1524: Expecting column name found : end of line."},
        parse_case{"SELECT * X", "error -1514: Expecting reserved word FROM found : X."},
        parse_case{"SELECT * FROM T WHERE X = ? ORDER BY A DESC, B",
                   "260 T (X) where: X=?0 order: A DESC B"},
        parse_case{"SELECT * FROM T WHERE A = 1 ORDER BY A", "260 T where: A=1 order: A"},
        parse_case{"SELECT * FROM T WHERE A = 1 GROUP BY A",
                   "error -1501: Unsupported SQL feature GROUP."},
        parse_case{"SELECT * FROM T WHERE A = 1 FROM", "error -1528: Expecting ORDER found : FROM."},
        parse_case{"SELECT * FROM T GROUP BY A",
                   "error -1513: Expecting reserved word WHERE found : GROUP."},
        parse_case{"SELECT COUNT FROM T", "error -1530: Invalid use of reserved word COUNT."},
        parse_case{"SELECT * FROM T ORDER A", "error -1515: Expecting reserved word BY found : A."},
        parse_case{"SELECT * FROM T ORDER BY", "error -1524: Expecting column name found : end of line."},
        parse_case{"SELECT * FROM T ORDER BY A B", "error -1506: Expecting comma found : B."},
        parse_case{"SELECT * FROM 'T'", "error -1525: Expecting table name found : 'T'."},
        parse_case{"SELECT * FROM ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
                   "260 ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
        parse_case{"SELECT * FROM ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456",
                   "error -1525: Expecting table name found : ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456."},
        parse_case{"SELECT ABCDEFGHIJKLMNO FROM T", "260 T [ABCDEFGHIJK]"},
        parse_case{"SELECT * FROM T WHERE A = 1 AND B = 2 OR Z = 3",
                   "260 T where: A=1 B=2 AND Z=3 OR"},
        parse_case{"SELECT * FROM T WHERE A = 1 OR B = 2 AND Z = 3",
                   "260 T where: A=1 B=2 Z=3 AND OR"},
        parse_case{"SELECT * FROM T WHERE NOT A = 1 AND B = 2", "260 T where: A=1 NOT B=2 AND"},
        parse_case{"SELECT * FROM T WHERE X BETWEEN ? AND ?", "260 T (X,X) where: X>=?0 X<=?1 AND"},
        // NOT before a BETWEEN negates the whole range.
        parse_case{"SELECT * FROM T WHERE NOT X BETWEEN 1 AND 5 AND Y = 2",
                   "260 T where: X>=1 X<=5 AND NOT Y=2 AND"},
        parse_case{"SELECT * FROM T WHERE X IS NOT NULL AND Y IS NULL",
                   "260 T where: X IS NOT NULL Y IS NULL AND"},
        parse_case{"SELECT * FROM T WHERE (A = 1) OR (B = -2)", "260 T where: A=1 B=-2 OR"},
        parse_case{"SELECT * FROM T WHERE (A = 1 AND (B = 2 OR C = 3))",
                   "260 T where: A=1 B=2 C=3 OR AND"},
        parse_case{"SELECT * FROM T WHERE A = 1 OR (B = 2",
                   "error -1503: Expecting right parenthesis found : end of line."},
        parse_case{"SELECT * FROM T WHERE X = 'O''Brien'", "260 T where: X='O'Brien'"},
        // UPDATE
        parse_case{"UPDATE T SET A = ?, B = 5 WHERE Z = ?",
                   "261 T (A,Z) set:1 {5$B} where: Z=?1"},
        parse_case{"update t set a = 'it''s $5', b = null", "261 T {'it's $5'$A,NULL$B}"},
        parse_case{"UPDATE T A = 1", "error -1516: Expecting reserved word SET found : A."},
        parse_case{"UPDATE T SET A 1", "error -1517: Expecting equal sign found : 1."},
        parse_case{"UPDATE T SET A = 1 B = 2", "error -1513: Expecting reserved word WHERE found : B."},
        parse_case{"UPDATE T SET A = 'open", "error -1500: Invalid SQL syntax at word 'open."},
        parse_case{"UPDATE T SET A = ", "error -1510: Expecting ? | literal | NULL found : end of line."},
        parse_case{"UPDATE T SET A = B", "error -1510: Expecting ? | literal | NULL found : B."},
        parse_case{"UPDATE T SET A = 1 WHERE A = 1 ORDER BY A",
                   "error -1502: Expecting end of line found : ORDER."},
        // INSERT and LOG INTO
        parse_case{"INSERT INTO T (A, B, Z) VALUES (1, ?)", "262 T (B) {1$A}"},
        parse_case{"INSERT INTO T (A) VALUES (1, 2)", "error -1503: Expecting right parenthesis found : ,."},
        parse_case{"INSERT INTO T (A, B) VALUES (1 2)", "error -1506: Expecting comma found : 2."},
        parse_case{"INSERT INTO T (A, B VALUES (1, 2)",
                   "error -1521: Expecting reserved word VALUES found : end of line."},
        parse_case{"INSERT INTO T (A, B", "error -1503: Expecting right parenthesis found : end of line."},
        parse_case{"INSERT INTO T (A) (1)", "error -1521: Expecting reserved word VALUES found : (."},
        parse_case{"INSERT INTO T (A) VALUES (1) X", "error -1502: Expecting end of line found : X."},
        parse_case{"INSERT INTO T VALUES (?, 1)", "error -1500: Invalid SQL syntax at word 1."},
        parse_case{"INSERT INTO T VALUES (1, 'x')", "262 T {1$#0,'x'$#1}"},
        // The marker binds to the column at its own place.
        parse_case{"INSERT INTO T VALUES (1, ?, ?)", "262 T (@1,@2) {1$#0}"},
        parse_case{"INSERT INTO T VALUES (-5, +.5)", "262 T {-5$#0,+.5$#1}"},
        parse_case{"INSERT INTO T VALUES (-'a')", "262 T {'a'$#0}"},
        parse_case{"INSERT INTO T VALUES (1.2.3)", "262 T {1.2.3$#0}"},
        parse_case{"INSERT INTO T VALUES (12a)", "error -1527: Invalid NUMERIC constant : 12A."},
        parse_case{"INSERT INTO T VALUES (1; 2)", "error -1527: Invalid NUMERIC constant : 1;."},
        parse_case{"INSERT INTO T VALUES (SUM)", "error -1501: Unsupported SQL feature SUM."},
        parse_case{"INSERT INTO T VALUES 1", "error -1505: Expecting left parenthesis found : 1."},
        parse_case{"INSERT INTO T SET", "error -1505: Expecting left parenthesis found : SET."},
        parse_case{"INSERT T VALUES (1)", "error -1519: Expecting reserved word INTO found : T."},
        parse_case{"log into T values (1)", "269 T {1$#0}"},
        parse_case{"LOG T", "error -1519: Expecting reserved word INTO found : T."},
        // DELETE and PURGE
        parse_case{"DELETE FROM T WHERE A < ? AND B >= ?", "263 T (A,B) where: A<?0 B>=?1 AND"},
        parse_case{"DELETE FROM", "error -1525: Expecting table name found : end of line."},
        parse_case{"DELETE FROM WHERE", "error -1530: Invalid use of reserved word WHERE."},
        parse_case{"DELETE T", "error -1514: Expecting reserved word FROM found : T."},
        parse_case{"DELETE FROM T A = 1", "error -1513: Expecting reserved word WHERE found : A."},
        parse_case{"DELETE FROM T WHERE A = 1 ORDER BY A",
                   "error -1502: Expecting end of line found : ORDER."},
        parse_case{"purge from T", "272 T"},
        parse_case{"PURGE T", "error -1514: Expecting reserved word FROM found : T."},
        // PACK TABLE
        parse_case{"PACK TABLE T X", "271 T"},
        parse_case{"PACK T", "error -1520: Expecting reserved word TABLE found : T."},
        parse_case{"FOO TABLE T", "error -1500: Invalid SQL syntax at word FOO."},
        // CREATE and DROP TABLE
        parse_case{"CREATE TABLE T (A CHAR(10), B DEC(8,2), Z DATE)",
                   "266 T (A(383 10 0),B(385 8 2),Z(384 0 0))"},
        parse_case{"CREATE TABLE T (A CHAR, B INT, C NUMERIC, D FLOAT, E SMALLINT)",
                   "266 T (A(383 0 0),B(380 0 0),C(385 0 0),D(382 0 0),E(381 0 0))"},
        parse_case{"CREATE TABLE T (A CHAR)", "error -1505: Expecting left parenthesis found : )."},
        parse_case{"CREATE TABLE T (A TEXT)", "error -1508: Expecting SQL data type found : TEXT."},
        parse_case{"CREATE TABLE T (A CHAR(X))", "error -1509: Expecting NUMERIC literal found : X."},
        parse_case{"CREATE TABLE T (A CHAR(1.5))", "error -1509: Expecting NUMERIC literal found : 1.5."},
        parse_case{"CREATE TABLE T (A CHAR(99999))", "error -1509: Expecting NUMERIC literal found : 99999."},
        parse_case{"CREATE TABLE T (A CHAR(5]", "error -1509: Expecting NUMERIC literal found : 5]."},
        parse_case{"CREATE TABLE T (A CHAR(5 B)", "error -1503: Expecting right parenthesis found : B."},
        parse_case{"CREATE TABLE T (A DEC(8", "error -1506: Expecting comma found : end of line."},
        parse_case{"CREATE TABLE T (A DEC(8,2", "error -1503: Expecting right parenthesis found : end of line."},
        parse_case{"CREATE TABLE T (A INT B INT)", "error -1503: Expecting right parenthesis found : B."},
        parse_case{"CREATE TABLE T (A INT) X", "error -1502: Expecting end of line found : X."},
        parse_case{"CREATE TABLE T A INT", "error -1505: Expecting left parenthesis found : A."},
        parse_case{"CREATE VIEW V", "error -1500: Invalid SQL syntax at word VIEW."},
        parse_case{"DROP TABLE T", "264 T"},
        parse_case{"DROP TABLE T X", "error -1502: Expecting end of line found : X."},
        parse_case{"DROP", "error -1500: Invalid SQL syntax at word end of line."},
        parse_case{"DROP VIEW V", "error -1500: Invalid SQL syntax at word VIEW."},
        // CREATE [UNIQUE] INDEX and DROP INDEX
        parse_case{"CREATE INDEX I ON T (A, B)", "267 T (A,B) {I}"},
        parse_case{"create unique index i on t (a)", "268 T (A) {I}"},
        parse_case{"CREATE UNIQUE FOO I ON T (A)", "error -1518: Expecting reserved word INDEX found : FOO."},
        parse_case{"CREATE INDEX I T (A)", "error -1504: Expecting reserved word ON found : T."},
        parse_case{"CREATE INDEX ON T (A)", "error -1530: Invalid use of reserved word ON."},
        parse_case{"CREATE INDEX ? ON T (A)", "error -1526: Expecting index name found : ?."},
        parse_case{"CREATE INDEX I ON T A", "error -1505: Expecting left parenthesis found : A."},
        parse_case{"CREATE INDEX I ON T (A B)", "error -1503: Expecting right parenthesis found : B."},
        parse_case{"DROP INDEX I", "265  {I}"},
        parse_case{"DROP INDEX I J", "error -1502: Expecting end of line found : J."},
        // First words
        parse_case{"ALTER TABLE T", "error -1501: Unsupported SQL feature ALTER."},
        parse_case{"WHERE A = 1", "error -1500: Invalid SQL syntax at word WHERE."},
        parse_case{"FOR X", "error -1500: Invalid SQL syntax at word FOR."},
        parse_case{" ; SELECT", "error -1500: Invalid SQL syntax at word end of line."},
        // WHERE refusals
        parse_case{"DELETE FROM T WHERE ()", "error -1500: Invalid SQL syntax at word )."},
        parse_case{"DELETE FROM T WHERE (A = 1)(B = 2)", "error -1523: Expecting AND or OR found : (."},
        parse_case{"DELETE FROM T WHERE A = 1 B = 2", "error -1523: Expecting AND or OR found : B."},
        parse_case{"DELETE FROM T WHERE A = 1)", "error -1523: Expecting AND or OR found : )."},
        parse_case{"DELETE FROM T WHERE A = 1 AND", "error -1524: Expecting column name found : end of line."},
        parse_case{"DELETE FROM T WHERE A = 1 AND OR B = 2", "error -1524: Expecting column name found : OR."},
        parse_case{"DELETE FROM T WHERE NOT NOT A = 1", "error -1524: Expecting column name found : NOT."},
        parse_case{"DELETE FROM T WHERE A", "error -1522: Expecting relation operator found : end of line."},
        parse_case{"DELETE FROM T WHERE A LIKE 'x'", "error -1501: Unsupported SQL feature LIKE."},
        parse_case{"DELETE FROM T WHERE A B", "error -1522: Expecting relation operator found : B."},
        parse_case{"DELETE FROM T WHERE A = B", "error -1510: Expecting ? | literal | NULL found : B."},
        parse_case{"DELETE FROM T WHERE A BETWEEN 1 OR 2", "error -1511: Expecting reserved word AND found : OR."},
        parse_case{"DELETE FROM T WHERE A IS 1", "error -1512: Expecting reserved word NULL found : 1."},
        parse_case{"DELETE FROM T WHERE A IS NOT", "error -1512: Expecting reserved word NULL found : end of line."},
        parse_case{"DELETE FROM T WHERE (", "error -1503: Expecting right parenthesis found : end of line."},
        parse_case{"DELETE FROM T WHERE", "error -1529: Expecting search condition for WHERE clause."},
        parse_case{"DELETE FROM T WHERE A = 1 *", "error -1502: Expecting end of line found : *."}));

TEST(Parser, QuietLevelLeavesTheTextEmpty) {
  // The level is a shared setting and is set back to 0 at the end. The checks in between are
  // non-fatal, so the reset runs even when they fail.
  engine_config().parser_message_level = -1;
  sv_report_clear();
  std::string text = "SELECT A B FROM T";
  EXPECT_EQ(sql_parse(text), nullptr);
  // A quiet level still sets the code; only the message text is left empty.
  EXPECT_EQ(sv_last_error, -1514);
  EXPECT_EQ(sv_last_text(), "");
  engine_config().parser_message_level = 0;
}

TEST(Parser, LongWordsKeepTheMessageBounded) {
  sv_report_clear();
  std::string text = "SELECT A " + std::string(300, 'B') + " FROM T";
  EXPECT_EQ(sql_parse(text), nullptr);
  // The 300-character word would make the message longer than sv_last_text_max. It is cut to
  // exactly that length, and rfind at position 0 checks that the text still begins with the
  // expected message.
  EXPECT_EQ(sv_last_text().size(), sv_last_text_max);
  EXPECT_EQ(sv_last_text().rfind("Expecting reserved word FROM found : BBB", 0), 0u);
}

}  // namespace
