// Table and index definition: CREATE TABLE with every column type, unique and plain multi-column
// indexes, DROP INDEX and DROP TABLE, data file and tag name clashes, key expressions by column
// type, the refused names, types and index shapes, and the catalogue tables that no client may
// change; the files read back by python3-dbfread, dbf_dump and index_dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_settings.h"
#include "backends/xbase/exec/exec_define.h"
#include "backends/xbase/exec/exec_define_names.h"
#include "backends/xbase/sql/sql_parser.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "tests/backends/xbase/exec_statement_fixture.h"

namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The tag names of an index file in their order, as index_dump lists them.
std::string mdx_tags(const std::string& mdx) {
  int status = 0;
  const std::string out = run_command("index_dump '" + mdx + "' 2>&1", &status);
  return out;
}

class ExecDefine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(index_support()) << "the table library cannot make an index";
    reset_engine();
    s_ = open_session(dir_.dir());
    ASSERT_NE(s_, nullptr) << sv_last_error;
  }
  void TearDown() override {
    for (cursor_state* c : held_) {
      release_cursor_state(ctx(), c);
      delete c;
    }
    if (s_) sv_close(s_);
    reset_engine();
  }
  db_context* ctx() { return s_->context; }

  // Prepares and executes the statement as a client does; a refusal at prepare or execution
  // leaves its code and text.
  int run(const std::string& sql) {
    prepared p = prepare_statement(s_, sql);
    if (!p.cursor) return -1;
    const int rc = sv_exec(p.cursor);
    const int32_t code = sv_last_error, kit = xb_errors.sv_kit_code;
    const std::string text = sv_last_text();
    sv_close_cursor(p.cursor);
    sv_last_error = code;
    xb_errors.sv_kit_code = kit;
    xb_set_last_text(text);
    return rc;
  }
  // A table held open as a prepared statement holds it.
  cursor_state* hold(const std::string& table) {
    auto* c = new cursor_state;
    c->table_name = table;
    held_.push_back(c);
    EXPECT_NE(find_table(c, ctx(), table), nullptr);
    return c;
  }
  std::string catalogue() { return dbfread_dump(dir_.path("sys_file.cdb")); }

  DbDir dir_;
  xb_session* s_ = nullptr;
  std::vector<cursor_state*> held_;
};

TEST_F(ExecDefine, TableOfEveryTypeWithUniqueAndPlainMultiColumnIndexes) {
  ASSERT_EQ(run("CREATE TABLE READINGS (TAG CHAR(32), AT DATE, VAL DEC(8,2), N INT, S SMALLINT, F FLOAT)"), 0)
      << sv_last_error << sv_last_text();
  ASSERT_EQ(run("CREATE UNIQUE INDEX READINGS_KEY ON READINGS (TAG, AT)"), 0) << sv_last_error << sv_last_text();
  ASSERT_EQ(run("CREATE INDEX BY_VALUE ON READINGS (VAL, N)"), 0) << sv_last_error << sv_last_text();
  ASSERT_EQ(run("CREATE INDEX BY_N ON READINGS (N)"), 0) << sv_last_error << sv_last_text();

  // The table opens from its rows with its three indexes, and the unique one refuses a duplicate.
  cursor_state* c = hold("READINGS");
  open_table* t = c->table;
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->indexes.size(), 3u);
  EXPECT_EQ(t->indexes[0].columns, (std::vector<int>{0, 1}));
  EXPECT_EQ(t->indexes[1].columns, (std::vector<int>{2, 3}));
  EXPECT_EQ(t->indexes[2].key_type, 'N');
  XbaseData* d = t->data;
  // Two times of one day are two keys; the same time again is a duplicate.
  const char* times[] = {"20260102080000000", "20260102133005250", "20260102133005250"};
  for (int i = 0; i < 3; ++i) {
    xbase_blank(d);
    xbase_assign(xbase_field(d, "TAG"), "T1");
    xbase_assign(xbase_field(d, "AT"), times[i]);
    xbase_assign(xbase_field(d, "VAL"), "12.5");
    xbase_assign(xbase_field(d, "N"), "7");
    const int silenced = xbase_error_silence(1);
    const int rc = xbase_append(d);
    xbase_error_silence(silenced);
    EXPECT_EQ(rc, i < 2 ? 0 : E4UNIQUE) << times[i];
    last_xbase_error_code = 0;
  }
  xbase_flush(d);
  xbase_unlock(d);

  EXPECT_EQ(dbfread_dump(dir_.path("READINGS.cdb")),
            "F TAG:C:32:0;AT:D:17:0;VAL:N:9:2;N:N:11:0;S:N:6:0;F:F:11:5\n"
            "L T1;2026-01-02;12.5;7;None;None\n"
            "L T1;2026-01-02;12.5;7;None;None\n");
  EXPECT_NE(run_command("dbf_dump '" + dir_.path("READINGS.cdb") + "' 2>&1").find("T1"), std::string::npos);
  const std::string cat = catalogue();
  EXPECT_NE(cat.find("L READINGS;READINGS.cdb;READINGS_KEY;READINGS_K;TAG,AT;True;TAG+DTOS(AT)\n"),
            std::string::npos)
      << cat;
  EXPECT_NE(cat.find("L READINGS;READINGS.cdb;BY_VALUE;BY_VALUE;VAL,N;False;STR(VAL,9,2)+STR(N,11,0)\n"),
            std::string::npos)
      << cat;
  EXPECT_NE(cat.find("L READINGS;READINGS.cdb;BY_N;BY_N;N;False;N\n"), std::string::npos) << cat;
  const std::string tags = mdx_tags(dir_.path("READINGS.mdx"));
  EXPECT_NE(tags.find("READINGS_K"), std::string::npos) << tags;
  EXPECT_NE(tags.find("BY_VALUE"), std::string::npos) << tags;
  EXPECT_NE(tags.find("BY_N"), std::string::npos) << tags;
  const std::string keys = run_command("index_dump --tag READINGS_K '" + dir_.path("READINGS.mdx") + "' 2>&1");
  EXPECT_NE(keys.find("T1"), std::string::npos) << keys;
  // The key keeps the whole date text, time of day and milliseconds included.
  EXPECT_NE(keys.find("20260102080000000"), std::string::npos) << keys;
  EXPECT_NE(keys.find("20260102133005250"), std::string::npos) << keys;
}

TEST_F(ExecDefine, UniqueIndexOverDuplicateDataFailsAndKeepsTheOldIndexes) {
  ASSERT_EQ(run("CREATE TABLE T (A CHAR(4), B INT)"), 0);
  ASSERT_EQ(run("CREATE INDEX T_B ON T (B)"), 0);
  {
    cursor_state* c = hold("T");
    XbaseData* d = c->table->data;
    for (int i = 0; i < 2; ++i) {
      xbase_blank(d);
      xbase_assign(xbase_field(d, "A"), "same");
      xbase_assign(xbase_field(d, "B"), std::to_string(i));
      ASSERT_EQ(xbase_append(d), 0);
    }
    xbase_flush(d);
    release_cursor_state(ctx(), c);
    held_.clear();
    delete c;
  }
  const int silenced = xbase_error_silence(1);
  EXPECT_EQ(run("CREATE UNIQUE INDEX T_A ON T (A)"), -1);
  xbase_error_silence(silenced);
  EXPECT_EQ(sv_status(sv_last_error), HSDUPLICATE);
  EXPECT_EQ(sv_last_error, E4UNIQUE);
  EXPECT_EQ(catalogue().find("T_A"), std::string::npos);
  cursor_state* c = hold("T");
  ASSERT_NE(c->table, nullptr) << sv_last_error;
  ASSERT_EQ(c->table->indexes.size(), 1u);
  EXPECT_NE(xbase_tag(c->table->data, "T_B"), nullptr);
}

TEST_F(ExecDefine, DropIndexMovesTheLastTagIntoItsPlaceAndTheLastDropRemovesTheFile) {
  ASSERT_EQ(run("CREATE TABLE T (A CHAR(4), B INT, C DATE)"), 0);
  ASSERT_EQ(run("CREATE INDEX FIRST_IX ON T (A)"), 0);
  ASSERT_EQ(run("CREATE INDEX SECOND_IX ON T (B)"), 0);
  ASSERT_EQ(run("CREATE INDEX THIRD_IX ON T (C)"), 0);
  ASSERT_EQ(run("DROP INDEX FIRST_IX"), 0) << sv_last_error << sv_last_text();
  const std::string tags = mdx_tags(dir_.path("T.mdx"));
  EXPECT_EQ(tags.find("FIRST_IX"), std::string::npos) << tags;
  EXPECT_NE(tags.find("THIRD_IX"), std::string::npos) << tags;
  EXPECT_NE(tags.find("SECOND_IX"), std::string::npos) << tags;
  {
    cursor_state* c = hold("T");
    std::string order;
    for (XbaseTag* tag = xbase_tag_first(c->table->data); tag; tag = xbase_tag_next(c->table->data, tag))
      order += std::string(xbase_tag_name(tag)) + " ";
    EXPECT_EQ(order, "THIRD_IX SECOND_IX ");
    release_cursor_state(ctx(), c);
  }
  // The catalogue was packed: the dropped row is gone, not only marked.
  const std::string cat = catalogue();
  EXPECT_EQ(cat.find("FIRST_IX"), std::string::npos) << cat;
  EXPECT_EQ(cat.find("\nD "), std::string::npos) << cat;

  EXPECT_EQ(run("DROP INDEX FIRST_IX"), -1);
  EXPECT_EQ(sv_last_error, -1210);
  // Busy while another statement has the table.
  cursor_state* other = hold("T");
  EXPECT_EQ(run("DROP INDEX SECOND_IX"), -1);
  EXPECT_EQ(sv_last_error, -1225);
  release_cursor_state(ctx(), other);

  ASSERT_EQ(run("DROP INDEX SECOND_IX"), 0);
  ASSERT_EQ(run("DROP INDEX THIRD_IX"), 0);
  EXPECT_FALSE(exists(dir_.path("T.mdx")));
  cursor_state* c = hold("T");
  ASSERT_NE(c->table, nullptr) << sv_last_error;
  EXPECT_TRUE(c->table->indexes.empty());
}

TEST_F(ExecDefine, DropTableRemovesFilesAndRowsOnceAndRefusesBusyAndCatalogueTables) {
  ASSERT_EQ(run("CREATE TABLE T (A CHAR(4), B INT)"), 0);
  ASSERT_EQ(run("CREATE INDEX T_A ON T (A)"), 0);
  ASSERT_EQ(run("CREATE INDEX T_B ON T (B)"), 0);
  ASSERT_EQ(run("CREATE TABLE KEEP (A CHAR(4))"), 0);

  cursor_state* other = hold("T");
  EXPECT_EQ(run("DROP TABLE T"), -1);
  EXPECT_EQ(sv_last_error, -1225);

  // The drop's own statement has the table; run again it finds no table.
  release_cursor_state(ctx(), other);
  prepared drop = prepare_statement(s_, "DROP TABLE T");
  ASSERT_NE(drop.cursor, nullptr) << sv_last_error;
  ASSERT_EQ(sv_exec(drop.cursor), 0) << sv_last_error << sv_last_text();
  EXPECT_FALSE(exists(dir_.path("T.cdb")));
  EXPECT_FALSE(exists(dir_.path("T.mdx")));
  EXPECT_EQ(sv_exec(drop.cursor), -1);
  EXPECT_EQ(sv_last_error, -1207);
  sv_close_cursor(drop.cursor);

  const std::string cat = catalogue();
  EXPECT_EQ(cat.find("L T;"), std::string::npos) << cat;
  EXPECT_EQ(cat.find("\nD "), std::string::npos) << cat;
  EXPECT_NE(cat.find("L KEEP;KEEP.cdb;"), std::string::npos) << cat;
  // The name is free again, and its file name with it.
  ASSERT_EQ(run("CREATE TABLE T (Z INT)"), 0);
  EXPECT_TRUE(exists(dir_.path("T.cdb")));

  EXPECT_EQ(run("DROP TABLE SYSTEM_TABLE"), -1);
  EXPECT_EQ(sv_last_error, -1225);
  char ref[] = "T", key[] = "K";
  ASSERT_EQ(sv_set_serialid(s_, ref, key, 1, 1), 0);
  EXPECT_EQ(run("DROP TABLE SERIAL_TABLE"), -1);
  EXPECT_EQ(sv_last_error, -1225);
  EXPECT_TRUE(exists(dir_.path("serial.cdb")));
}

TEST_F(ExecDefine, DataFileNamesCarryUntilUnique) {
  auto touch = [&](const std::string& name) { std::ofstream(dir_.path(name)) << ""; };
  touch("TEMPERAT.cdb");
  ASSERT_EQ(run("CREATE TABLE TEMPERATURE_LOG (V INT)"), 0);
  EXPECT_TRUE(exists(dir_.path("TEMPERAA.cdb")));
  EXPECT_EQ(make_unique_file_name(ctx(), "TEMPERATURE_X"), "TEMPERAB.cdb");
  engine_config().dbf_extension = true;
  EXPECT_EQ(make_unique_file_name(ctx(), "TEMPERATURE_X"), "TEMPERAT.dbf");
  engine_config().dbf_extension = false;

  // The carry walks a digit up through marks that no file name may hold: those are passed over.
  touch("TEMP1299.cdb");
  for (char c = 'A'; c <= 'Z'; ++c) touch(std::string("TEMP129") + c + ".cdb");
  EXPECT_EQ(make_unique_file_name(ctx(), "TEMP1299"), "TEMP12AA.cdb");

  // Names differ from every entry by more than case, the catalogue's own among them, and a stem
  // whose index file name is taken is passed over too.
  ASSERT_EQ(run("CREATE TABLE sys_file (V INT)"), 0);
  EXPECT_TRUE(exists(dir_.path("SYS_FILA.cdb")));
  EXPECT_FALSE(exists(dir_.path("SYS_FILE.cdb")));
  touch("temperab.cdb");
  touch("TEMPERAC.MDX");
  EXPECT_EQ(make_unique_file_name(ctx(), "TEMPERATURE_X"), "TEMPERAD.cdb");

  // One character has no variants.
  touch("Q.cdb");
  EXPECT_EQ(make_unique_file_name(ctx(), "Q"), "");
  EXPECT_EQ(sv_last_error, -1220);
}

TEST_F(ExecDefine, TagNamesCutToTenAndVariedOnAClash) {
  struct tag_case {
    std::vector<std::string> taken;
    std::string index;
    std::string tag;  // empty: none free
  };
  const std::vector<tag_case> cases = {
      {{}, "AREA_NORTH_IDX", "AREA_NORTH"},
      {{"AREA_NORTH"}, "AREA_NORTH_IDX2", "AREA_NORT0"},
      {{"AREA_NORTH", "AREA_NORT0"}, "AREA_NORTH", "AREA_NORT1"},  // a 10-character name clashes too
      {{"SHORT"}, "SHORT_ONE", "SHORT_ONE"},
      {{"AREA_NORTH", "AREA_NORT0", "AREA_NORT1", "AREA_NORT2", "AREA_NORT3", "AREA_NORT4", "AREA_NORT5",
        "AREA_NORT6", "AREA_NORT7", "AREA_NORT8"},
       "AREA_NORTH_IDX3", ""},
  };
  for (const tag_case& tc : cases) {
    std::string tag;
    EXPECT_EQ(make_tag_name(tc.taken, tc.index, &tag), tc.tag.empty() ? -1 : 0) << tc.index;
    if (!tc.tag.empty()) {
      EXPECT_EQ(tag, tc.tag) << tc.index;
    }
  }

  // Through the statements, into the catalogue and the index file.
  ASSERT_EQ(run("CREATE TABLE AREAS (A CHAR(4), B INT)"), 0);
  ASSERT_EQ(run("CREATE INDEX AREA_NORTH_IDX ON AREAS (A)"), 0);
  ASSERT_EQ(run("CREATE INDEX AREA_NORTH_IDX2 ON AREAS (B)"), 0);
  const std::string cat = catalogue();
  EXPECT_NE(cat.find(";AREA_NORTH_IDX;AREA_NORTH;A;"), std::string::npos) << cat;
  EXPECT_NE(cat.find(";AREA_NORTH_IDX2;AREA_NORT0;B;"), std::string::npos) << cat;
  EXPECT_NE(mdx_tags(dir_.path("AREAS.mdx")).find("AREA_NORT0"), std::string::npos);
}

TEST_F(ExecDefine, KeyExpressionsByColumnType) {
  open_table t;
  t.columns = {{"A", 385, 'N', 6, 2}, {"B", 384, 'D', 8, 0}, {"F", 381, 'L', 1, 0}, {"C", 383, 'C', 10, 0},
               {"R", 382, 'F', 11, 5}};
  struct expr_case {
    std::vector<std::string> columns;
    std::string expr;  // empty: refused with code
    int32_t code;
  };
  const std::vector<expr_case> cases = {
      {{"A"}, "A", 0},
      {{"A", "B"}, "STR(A,6,2)+DTOS(B)", 0},
      {{"F"}, "IIF(F,'1','0')", 0},
      {{"C", "R"}, "C+STR(R,11,5)", 0},
      {{"B"}, "DTOS(B)", 0},
      {{"Z"}, "", -1216},
      {{"A", "B", "C", "F", "R", "A", "B", "C", "F", "R"}, "", -1222},  // ten key columns
  };
  for (const expr_case& ec : cases) {
    sv_report_clear();
    EXPECT_EQ(build_index_expr(&t, ec.columns), ec.expr) << ec.expr;
    EXPECT_EQ(sv_last_error, ec.code) << ec.expr;
  }
  sv_report_clear();
  EXPECT_EQ(join_index_columns({"A", "B"}), "A,B");
  // A list that the 80-character field cannot hold whole is refused, never cut.
  EXPECT_EQ(join_index_columns(std::vector<std::string>(9, "COLUMN_TEN")), "");
  EXPECT_EQ(sv_last_error, -1222);
}

TEST_F(ExecDefine, RefusedNamesTypesAndIndexShapes) {
  ASSERT_EQ(run("CREATE TABLE T (A CHAR(4), B INT)"), 0);
  struct refusal {
    const char* sql;
    int32_t code;
  };
  const std::vector<refusal> cases = {
      {"CREATE TABLE A.B (X INT)", -1525},      // would share A's index file
      {"CREATE TABLE A$B (X INT)", -1525},
      {"CREATE TABLE T (X INT)", -1208},
      {"CREATE TABLE SERIAL_TABLE (X INT)", -1208},  // the engine's own name
      {"CREATE TABLE U (A CHAR, B INT)", -1219},  // CHAR without a size
      {"CREATE TABLE U (A CHAR(255))", -1219},
      {"CREATE TABLE U (A DEC(4,5))", -1228},     // scale above the precision
      {"CREATE TABLE U (A DEC(20,0))", -1228},
      {"CREATE INDEX T_A ON T (Z)", -1216},
      {"CREATE INDEX T_A ON T (A, B, A, B, A, B, A, B, A, B)", -1222},
      {"CREATE INDEX AN_INDEX_NAME_LONGER_THAN_THE_FIELD ON T (A)", -1526},
  };
  for (const refusal& r : cases) {
    EXPECT_EQ(run(r.sql), -1) << r.sql;
    EXPECT_EQ(sv_last_error, r.code) << r.sql;
  }
  EXPECT_NE(sv_last_text().find("AN_INDEX_NAME_LONGER"), std::string::npos) << sv_last_text();
  EXPECT_FALSE(exists(dir_.path("A.cdb")));
  EXPECT_FALSE(exists(dir_.path("U.cdb")));

  // Nine indexes per table, as the message says; names once in the database.
  for (int i = 1; i <= MAX_TABLE_INDEXES; ++i)
    ASSERT_EQ(run("CREATE INDEX T_IX" + std::to_string(i) + " ON T (B)"), 0) << i << " " << sv_last_error;
  EXPECT_EQ(run("CREATE INDEX T_IX10 ON T (A)"), -1);
  EXPECT_EQ(sv_last_error, -1221);
  ASSERT_EQ(run("CREATE TABLE OTHER (A INT)"), 0);
  EXPECT_EQ(run("CREATE INDEX T_IX1 ON OTHER (A)"), -1);
  EXPECT_EQ(sv_last_error, -1209);
  // The catalogue's own index is never rebuilt from rows.
  EXPECT_EQ(run("CREATE INDEX SYS_EXTRA ON SYSTEM_TABLE (TFILE)"), -1);
  EXPECT_EQ(sv_last_error, -1225);
}

// SYSTEM_TABLE takes no client change (its rows name files); SERIAL_TABLE takes UPDATE and
// DELETE of its rows, and the refusals say that the table is the engine's own.
TEST_F(ExecDefine, CatalogueTablesRefuseClientWrites) {
  ASSERT_EQ(run("CREATE TABLE T (A CHAR(4))"), 0);
  char ref[] = "T", key[] = "K", other[] = "L";
  ASSERT_EQ(sv_set_serialid(s_, ref, key, 1, 1), 0);
  ASSERT_EQ(sv_set_serialid(s_, ref, other, 50, 1), 0);
  EXPECT_EQ(table_accepts_client_writes(ctx()->serial, client_change::rows), 0);
  EXPECT_EQ(table_accepts_client_writes(ctx()->serial, client_change::records), -1);
  EXPECT_EQ(sv_last_error, -1202);
  // Also when a statement opened them by name.
  cursor_state* sys = hold("SYSTEM_TABLE");
  EXPECT_EQ(table_accepts_client_writes(sys->table, client_change::rows), -1);
  cursor_state* user = hold("T");
  EXPECT_EQ(table_accepts_client_writes(user->table, client_change::records), 0);
  release_cursor_state(ctx(), sys);
  const struct {
    const char* sql;
    const char* word;  // in the refusal's text
  } refused[] = {
      {"UPDATE SYSTEM_TABLE SET TFILE = 'x'", "catalogue"}, {"DELETE FROM SYSTEM_TABLE", "catalogue"},
      {"PURGE FROM SYSTEM_TABLE", "catalogue"},           {"PACK TABLE SYSTEM_TABLE", "catalogue"},
      {"INSERT INTO SERIAL_TABLE VALUES ('X', 'Y', 1, 1)", "serial-number"},
      {"PURGE FROM SERIAL_TABLE", "serial-number"},         {"PACK TABLE SERIAL_TABLE", "serial-number"},
  };
  for (const auto& c : refused) {
    // As the core answers: the text asked at once after the failure.
    prepared p = prepare_statement(s_, c.sql);
    ASSERT_NE(p.cursor, nullptr) << c.sql << " " << sv_last_error;
    EXPECT_EQ(sv_exec(p.cursor), -1) << c.sql;
    EXPECT_EQ(sv_last_error, -1202) << c.sql;
    const std::string text = sv_errmsg(nullptr, sv_last_error);
    EXPECT_NE(text.find(c.word), std::string::npos) << c.sql << ": " << text;
    EXPECT_EQ(text.find("permission"), std::string::npos) << c.sql << ": " << text;
    sv_close_cursor(p.cursor);
  }
  char ring[] = "SERIAL_TABLE";
  EXPECT_EQ(sv_set_maxrec(s_, ring, 5), -1);
  EXPECT_EQ(sv_last_error, -1202);
  EXPECT_NE(std::string(sv_errmsg(nullptr, -1202)).find("serial-number"), std::string::npos);
  EXPECT_NE(catalogue().find("L T;T.cdb;"), std::string::npos);

  // Re-seeding a counter, and a client DELETE of a key: it reads as missing until a set-up
  // recalls its row with all four fields.
  ASSERT_EQ(run("UPDATE SERIAL_TABLE SET CUR_VAL = 500 WHERE KEY_REF = 'K'"), 0) << sv_last_error << sv_last_text();
  int32_t value = 0;
  ASSERT_EQ(sv_next_serialid(s_, ref, key, &value), 0);
  EXPECT_EQ(value, 501);
  ASSERT_EQ(run("DELETE FROM SERIAL_TABLE WHERE KEY_REF = 'K'"), 0) << sv_last_error << sv_last_text();
  EXPECT_EQ(sv_read_serialid(s_, ref, key, &value), -1);
  EXPECT_EQ(sv_last_error, XB_NOTFOUND);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(sv_set_serialid(s_, ref, key, 7, 3), 0);
  ASSERT_EQ(sv_next_serialid(s_, ref, key, &value), 0);
  EXPECT_EQ(value, 10);
  ASSERT_EQ(sv_read_serialid(s_, ref, other, &value), 0);
  EXPECT_EQ(value, 50);
  EXPECT_EQ(run("DROP TABLE SERIAL_TABLE"), -1);
  EXPECT_EQ(sv_last_error, -1225);
  EXPECT_EQ(run("CREATE INDEX SER_X ON SERIAL_TABLE (CUR_VAL)"), -1);
  EXPECT_EQ(sv_last_error, -1225);
}

TEST_F(ExecDefine, RebuildIndexFileFromTheCatalogue) {
  ASSERT_EQ(run("CREATE TABLE T (A CHAR(4), B INT)"), 0);
  ASSERT_EQ(run("CREATE UNIQUE INDEX T_AB ON T (A, B)"), 0);
  ASSERT_EQ(run("CREATE INDEX T_B ON T (B)"), 0);
  EXPECT_EQ(tag_list_from_catalogue(ctx(), "T").size(), 2u);
  ASSERT_EQ(std::remove(dir_.path("T.mdx").c_str()), 0);
  ASSERT_EQ(rebuild_index_file(ctx(), nullptr, "T"), 0) << sv_last_error;
  cursor_state* c = hold("T");
  ASSERT_NE(c->table, nullptr) << sv_last_error;
  XbaseTag* tag = xbase_tag(c->table->data, "T_AB");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(std::string(xbase_tag_expression(tag)), "A+STR(B,11,0)");
  EXPECT_EQ(xbase_tag_unique(tag), E4UNIQUE);
  EXPECT_EQ(rebuild_index_file(ctx(), nullptr, "NONE"), -1);
  EXPECT_EQ(sv_last_error, -1207);
}

TEST_F(ExecDefine, SerialKeyOfADeletedRowIsMissingAndSetUpAgain) {
  char ref[] = "ORDERS", key[] = "NO";
  int32_t value = -1;
  ASSERT_EQ(sv_set_serialid(s_, ref, key, 10, 2), 0);
  // A row deleted outside the engine's operations: missing for read and next.
  XbaseData* d = ctx()->serial->data;
  ASSERT_EQ(xbase_go(d, 1), 0);
  xbase_delete(d);
  ASSERT_EQ(xbase_write(d, 1), 0);
  xbase_unlock(d);
  EXPECT_EQ(sv_read_serialid(s_, ref, key, &value), -1);
  EXPECT_EQ(sv_last_error, 100);
  EXPECT_EQ(value, 0);
  // A new set-up takes the new values (the index holds live rows only, so a new row is added).
  ASSERT_EQ(sv_set_serialid(s_, ref, key, 500, 5), 0);
  EXPECT_EQ(sv_next_serialid(s_, ref, key, &value), 0);
  EXPECT_EQ(value, 505);
}

}  // namespace
