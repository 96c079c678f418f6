// The Sybase back-end's rules that need no server: the host and environment fields, procedure
// slots and names, procedure texts, the select lists of a describe, the handlers' texts and the
// status of each code, and the date texts DB-Library converts for a call.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "backends/sybase/tds_describe.h"
#include "backends/sybase/tds_params.h"
#include "backends/sybase/tds_procs.h"
#include "backends/sybase/tds_report.h"
#include "backends/sybase/tds_session.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "lib/string_helpers.h"
#include "tests/support/option_readings.h"

namespace {

TEST(TdsFields, HostAndEnvironmentNames) {
  struct host_case {
    const char* name;
    const char* field;
  } hosts[] = {
      {"ab-cdef.plant.example", "ab_cdef$$$"},  // cut at '.', '-' as '_', padded to 10
      {"twelvechars1", "twelvechar"},           // cut to 10
      {"", "$$$$$$$$$$"},
      {"x-y-z", "x_y_z$$$$$"},
  };
  for (const auto& c : hosts) {
    char field[TDS_HOST_FIELD + 1];
    tds_host_field(c.name, field);
    EXPECT_STREQ(field, c.field) << c.name;
  }
  struct env_case {
    const char* value;
    const char* field;
  } envs[] = {{"PLANT", "PLANT$$$"}, {nullptr, "$$$$$$$$"}, {"", "$$$$$$$$"}, {"LONGERNAME", "LONGERNA"}};
  for (const auto& c : envs) {
    char field[TDS_ENV_FIELD + 1];
    sv_env_name(c.value, field);
    EXPECT_STREQ(field, c.field) << (c.value ? c.value : "(unset)");
  }
}

tds_session session_named(const char* host, const char* env, const char* token) {
  tds_session s{};
  tds_host_field(host, s.host);
  sv_env_name(env, s.env);
  std::strcpy(s.token, token);
  return s;
}

bool is_identifier(const std::string& name) {
  if (name.empty() || name.size() > TDS_NAME_MAX) return false;
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') return false;
  return true;
}

class TdsSlots : public ::testing::Test {
 protected:
  void SetUp() override { tds_slots_reset(); }
  void TearDown() override { tds_slots_reset(); }
};

TEST_F(TdsSlots, NamesAreIdentifiersWithTheSlotAndTheConnectionsToken) {
  const struct {
    const char* host;
    const char* env;
  } cases[] = {{"plant-a.local", "PLANT"}, {"10.0.0.7", nullptr}, {"h", "A-B"}};
  for (const auto& c : cases) {
    tds_session s = session_named(c.host, c.env, "k3x9");
    std::string name;
    ASSERT_TRUE(sv_proc_name(&s, &name));
    EXPECT_TRUE(is_identifier(name)) << name;
    const int slot = tds_slot_of(name);
    EXPECT_EQ(name.substr(20, 4), msg_format("%04d", slot)) << name;
    EXPECT_EQ(name.substr(24), "k3x9");
  }
  // Two connections of one host and environment never make the same name.
  tds_session a = session_named("plant", "PLANT", "aaaa");
  tds_session b = session_named("plant", "PLANT", "bbbb");
  std::string na, nb;
  ASSERT_TRUE(sv_proc_name(&a, &na));
  ASSERT_TRUE(sv_proc_name(&b, &nb));
  EXPECT_NE(na, nb);
}

TEST_F(TdsSlots, ExhaustionAtTheLastSlotAndReuseWhenTheCursorComesRound) {
  tds_session a = session_named("plant", "PLANT", "aaaa");
  tds_session b = session_named("plant", "PLANT", "bbbb");
  std::set<int> taken;
  std::string name;
  std::string dropped;
  for (int i = 0; i < TDS_PROC_SLOTS; ++i) {
    // Two sessions of one process take turns: never one slot for both.
    ASSERT_TRUE(sv_proc_name(i % 2 ? &a : &b, &name)) << i;
    EXPECT_TRUE(taken.insert(tds_slot_of(name)).second) << name;
    if (i == 100) dropped = name;
  }
  EXPECT_FALSE(sv_proc_name(&a, &name));  // the 8193rd
  EXPECT_EQ(sv_take_slot(), -1);
  sv_release_slot(dropped);
  ASSERT_TRUE(sv_proc_name(&b, &name));
  EXPECT_EQ(tds_slot_of(name), 100);
  EXPECT_FALSE(sv_proc_name(&a, &name));
}

SVDA* params_of(std::initializer_list<std::pair<int32_t, uint16_t>> types) {
  SVDA* d = svda_new(static_cast<int32_t>(types.size()));
  int i = 0;
  for (const auto& [type, length] : types) {
    tds_server_type(d->var[i]) = type;
    d->var[i].sql_len = length;
    ++i;
  }
  return d;
}

TEST(TdsProcedures, TextsOfAnUpdateAndASelect) {
  tds_cursor update;
  update.proc = "plant_____PLANT$$$_0007abcd";
  std::string text = sv_param_markers("UPDATE t SET a = ? WHERE b = ?", "@%d");
  update.text = text.data();
  update.dml = true;
  svda_ptr params(params_of({{SYBVARCHAR, 10}, {SYBVARCHAR, 10}}));
  std::string list;
  ASSERT_TRUE(sv_param_list(params.get(), &list));
  EXPECT_EQ(list, "( @1 varchar(10), @2 varchar(10) )");
  EXPECT_EQ(sv_proc_text(&update, &list),
            "create proc plant_____PLANT$$$_0007abcd ( @1 varchar(10), @2 varchar(10) ) as begin "
            "UPDATE t SET a = @1 WHERE b = @2\n if @@error = 0 and @@rowcount = 0 return -150 end ");

  tds_cursor select;
  select.proc = "p";
  std::string stext = "SELECT a FROM t";
  select.text = stext.data();
  EXPECT_EQ(sv_proc_text(&select, nullptr), "create proc p as begin SELECT a FROM t\n end ");
  update.text = select.text = nullptr;

  // Markers inside quotes stay; the parse-only form quotes each number.
  EXPECT_EQ(sv_param_markers("INSERT INTO t VALUES (?, '?', ?)", "'@%d'"), "INSERT INTO t VALUES ('@1', '?', '@2')");
  svda_ptr odd(params_of({{SYBINT4, 4}, {SYBTEXT, 16}}));
  EXPECT_FALSE(sv_param_list(odd.get(), &list));  // text has no parameter type
  svda_ptr mixed(params_of({{SYBCHAR, 8}, {SYBINT2, 2}, {SYBFLT8, 8}, {SYBDATETIME, 8}, {SYBBIT, 1}}));
  ASSERT_TRUE(sv_param_list(mixed.get(), &list));
  EXPECT_EQ(list, "( @1 char(8), @2 smallint, @3 float, @4 datetime, @5 bit )");
}

TEST(TdsProcedures, WordPrefixes) {
  const struct {
    const char* text;
    const char* word;
    bool prefix;
  } cases[] = {{"  insert into t", "insert", true}, {"UPDATE t", "update", true}, {"deleted", "delete", false},
               {"select*from t", "select", false}, {"Delete\tfrom t", "delete", true}};
  for (const auto& c : cases) EXPECT_EQ(text_starts_word_nocase(c.text, c.word), c.prefix) << c.text;
}

TEST(TdsDescribe, SelectListsOfEachUnionPart) {
  const struct {
    const char* text;
    const char* lists;
  } cases[] = {
      {"SELECT a, b FROM t1, t2 WHERE t1.a = t2.a UNION SELECT c, d FROM t3 ORDER BY 1",
       "SELECT a, b FROM t1, t2 WHERE 1=2 UNION SELECT c, d FROM t3 WHERE 1=2 "},
      {"SELECT a FROM t ORDER BY a", "SELECT a FROM t WHERE 1=2 "},
      {"SELECT a FROM t GROUP BY a HAVING count(*) > 1", "SELECT a FROM t WHERE 1=2 "},
      {"SELECT a FROM t", "SELECT a FROM t WHERE 1=2 "},
      {"SELECT 1", "SELECT 1"},  // no FROM list: the text itself
  };
  for (const auto& c : cases) EXPECT_EQ(sv_select_lists(c.text), c.lists) << c.text;
}

TEST(TdsDescribe, TableNamesThatMayEnterTheServersTexts) {
  const struct {
    const char* name;
    bool ok;
  } cases[] = {{"CT", true},           {"dbo.TAGLOG", true},          {"T\"); drop table x --", false},
               {"", false},            {"a.b.c", false},              {"T'", false},
               {"ABCDEFGHIJKLMNOPQRSTUVW", true}};
  for (const auto& c : cases) EXPECT_EQ(tds_table_name_ok(c.name), c.ok) << c.name;
}

class TdsReport : public ::testing::Test {
 protected:
  void SetUp() override { sv_report_clear(); }
};

TEST_F(TdsReport, MessagesAndErrorsFromTheHandlers) {
  char text[] = "Changed database context to 'plant'.";
  char empty[] = "";
  char server[] = "VQTDS";
  char proc[] = "p1";
  // 5701 is kept as the last code and leaves the text alone; 3621 changes nothing at all.
  char dup[] = "Attempt to insert duplicate key row in object 'CT' with unique index 'CT_ID'";
  tds_message_handler(nullptr, 2601, 1, 14, dup, server, proc, 3);
  const std::string dup_text = sv_errmsg(nullptr, sv_last_error);
  EXPECT_EQ(dup_text, std::string("Msg 2601, Level 14, State 1 \n Server VQTDS Procedure p1 Line 3 ") + dup);
  tds_message_handler(nullptr, 5701, 1, 10, text, server, empty, 0);
  EXPECT_EQ(sv_last_error, 5701);
  EXPECT_EQ(sv_errmsg(nullptr, 5701), dup_text);
  char aborted[] = "Command has been aborted.";
  tds_message_handler(nullptr, 3621, 0, 10, aborted, server, empty, 0);
  EXPECT_EQ(sv_last_error, 5701);
  EXPECT_EQ(sv_errmsg(nullptr, 5701), dup_text);

  char dberr[] = "General SQL Server error: Check messages from the SQL Server";
  EXPECT_EQ(tds_error_handler(nullptr, 5, SYBESMSG, -1, dberr, empty), INT_CANCEL);
  EXPECT_EQ(sv_last_error, 5701);
  char timeout[] = "Adaptive Server connection timed out";
  EXPECT_EQ(tds_error_handler(nullptr, 6, SYBETIME, -1, timeout, empty), INT_CANCEL);
  EXPECT_EQ(sv_last_error, SYBETIME);
  EXPECT_STREQ(sv_errmsg(nullptr, SYBETIME), timeout);  // no connection: DB-Library's text alone
}

// The head line, then the server's name, the procedure's and the line number when there are any,
// each parted from what follows, and the text.
TEST_F(TdsReport, MessageLayoutPartsEachNameFromTheText) {
  struct layout_case {
    const char* server;
    const char* procedure;
    int line;
    const char* want;
  };
  const layout_case cases[] = {
      {"VQTDS", "", 0, "Msg 4002, Level 14, State 1 \n Server VQTDS Login failed."},
      {"VQTDS", "p1", 0, "Msg 4002, Level 14, State 1 \n Server VQTDS Procedure p1 Login failed."},
      {"", "p1", 0, "Msg 4002, Level 14, State 1 \n Procedure p1 Login failed."},
      {"VQTDS", "", 7, "Msg 4002, Level 14, State 1 \n Server VQTDS Line 7 Login failed."},
      {"", "", 7, "Msg 4002, Level 14, State 1 \n Line 7 Login failed."},
      {"", "", 0, "Msg 4002, Level 14, State 1 \nLogin failed."},
      {"VQTDS", "", 0x10000, "Msg 4002, Level 14, State 1 \n Server VQTDS Login failed."},
  };
  for (const layout_case& c : cases) {
    std::string server = c.server, procedure = c.procedure, text = "Login failed.";
    tds_message_handler(nullptr, 4002, 1, 14, text.data(), server.data(), procedure.data(), c.line);
    EXPECT_EQ(std::string(sv_errmsg(nullptr, sv_last_error)), c.want) << c.server << "/" << c.procedure << "/" << c.line;
  }
}

// The label before the text and the cut to 511 bytes are the log line's: the reply's text (and
// with it the alias's message) is the text buffer as the handlers wrote it.
TEST_F(TdsReport, DuplicateKeyGivesStatus19AndALoggedLineWithTheLabel) {
  char dup[] = "Attempt to insert duplicate key row";
  char empty[] = "";
  tds_session s{};
  s.name = "LOGGER";
  tds_message_handler(nullptr, 2601, 1, 14, dup, empty, empty, 0);
  sv_report_db_error(FNC_HS_EXEC, &s, "sv_exec", "INSERT INTO CT VALUES (@1)");
  EXPECT_EQ(sv_status(sv_last_error), HSDUPLICATE);
  const sv_error_context line = sv_error_line(&s, sv_last_error);
  EXPECT_TRUE(line.logged);
  EXPECT_EQ(line.function, FNC_HS_EXEC);
  EXPECT_STREQ(line.client, "LOGGER");
  EXPECT_STREQ(line.statement, "INSERT INTO CT VALUES (@1)");
  EXPECT_EQ(std::string(sv_errmsg(&s, sv_last_error)).rfind("Msg 2601, Level 14", 0), 0u);
  ASSERT_NE(line.line, nullptr);
  EXPECT_EQ(std::string(line.line), "(sv_exec) " + std::string(sv_errmsg(&s, sv_last_error)));

  std::string longer(800, 'x');
  tds_message_handler(nullptr, 2601, 1, 14, longer.data(), empty, empty, 0);
  sv_report_db_error(FNC_HS_EXEC, &s, "sv_exec", nullptr);
  EXPECT_GT(std::strlen(sv_errmsg(&s, sv_last_error)), 800u);
  const sv_error_context cut = sv_error_line(&s, sv_last_error);
  ASSERT_NE(cut.line, nullptr);
  EXPECT_EQ(std::strlen(cut.line), 511u);
}

TEST_F(TdsReport, StatusOfEachCode) {
  const struct {
    int32_t code;
    int status;
    bool logged;
  } cases[] = {
      {207, HSNOFIELD, true},          {208, HSNOTABLE, true},          {2601, HSDUPLICATE, true},
      {2705, HSFLDEXISTS, true},       {2714, HSTBLEXISTS, true},       {TDS_MARKER_PLACEMENT, HSNOTSUPPORTED, false},
      {TDS_NO_UNIQUE_INDEX, HSENDOFFETCH, false}, {TDS_NO_ROW_CHANGED, HSENDOFFETCH, false},
      {TDS_END_OF_ROWS, HSENDOFFETCH, false},     {TDS_NO_HOST_NAME, HSDBERROR, true},
      {TDS_UNSUPPORTED_TYPE, HSUNSUPPTYPE, true}, {TDS_NO_PROC_SLOT, HSDBERROR, true},
      {TDS_RESERVED_STATUS, HSDBERROR, true},     {TDS_NO_SERVER_FORM, HSUNSUPPTYPE, true},
      {TDS_CANCELLED, HSDBERROR, true},           {TDS_OUT_OF_MEMORY, HSMEMORY, false},
      {4002, HSDBERROR, true},
  };
  for (const auto& c : cases) {
    sv_set_last_error(c.code);
    sv_report_db_error(FNC_HS_EXEC, nullptr, "label", nullptr);
    EXPECT_EQ(sv_status(c.code), c.status) << c.code;
    EXPECT_EQ(sv_error_line(nullptr, c.code).logged, c.logged) << c.code;
  }
  tds_set_return_status(-7);
  sv_set_last_error(TDS_RESERVED_STATUS);
  sv_report_db_error(FNC_HS_EXEC, nullptr, "dbretstatus", nullptr);
  EXPECT_EQ(std::string(sv_errmsg(nullptr, sv_last_error)), msgcat_format("SYBERR_RETPROC", -7));
  EXPECT_STREQ(sv_error_line(nullptr, sv_last_error).line, ("(dbretstatus) " + msgcat_format("SYBERR_RETPROC", -7)).c_str());
  // DB-Library that would not start is told by its own text.
  sv_set_error(TDS_NO_DBLIB, nullptr);
  EXPECT_STREQ(sv_errmsg(nullptr, sv_last_error), msgcat_lookup("SYBERR_DBINIT"));
  // A failure that left no code is still a failure.
  sv_report_clear();
  sv_report_db_error(FNC_HS_EXEC, nullptr, "dbsqlexec", nullptr);
  EXPECT_NE(sv_last_error, 0);
  EXPECT_EQ(sv_status(sv_last_error), HSDBERROR);
  EXPECT_EQ(sv_status(0), 0);
}

}  // namespace

namespace {

// How the back-end reads each of its option words for the start-up line, without applying it.
TEST(TdsOptions, ReadingOfEachWord) {
  expect_option_readings({
      {'W', "30", true, ""},
      {'w', "30s", true, "30"},
      {'W', "abc", false, ""},
      {'W', "-1", false, ""},
      {'W', "99999999999", true, "2147483647"},
      {'W', nullptr, false, ""},
      {'O', "30", false, ""},
  });
}

TEST(TdsLayout, AliasRowsOf188BytesWithFourTextTags) {
  const sv_alias_row_format* row = sv_backend_layout.alias_row;
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->row_bytes, 188u);
  EXPECT_EQ(row->texts[SV_ALIAS_TARGET].tag_offset, 0u);
  EXPECT_EQ(row->texts[SV_ALIAS_TARGET].text_offset, 60u);
  EXPECT_EQ(row->texts[SV_ALIAS_PASSWORD].text_offset + row->texts[SV_ALIAS_PASSWORD].text_bytes, 188u);
  EXPECT_TRUE(row->blank_user_takes_given_login);
  EXPECT_STREQ(row->default_user, "VQROOT");
  EXPECT_EQ(sv_backend_layout.name_max, 30);
  EXPECT_EQ(sv_backend_layout.set_maxrec, nullptr);  // MAXR refused
  EXPECT_FALSE(sv_backend_layout.describes_purge);
  // A failed UPDATE row is recorded as row 0 and ends a batch EXEC; an INSERT's goes on.
  tds_session s{};
  exec_step step = sv_backend_layout.exec_failure_step(&s, "update t set a = 1", 3, -1);
  EXPECT_TRUE(step.record_row_zero);
  EXPECT_EQ(step.action, SV_EXEC_STOP);
  s.non_batch = 1;
  EXPECT_EQ(sv_backend_layout.exec_failure_step(&s, "DELETE FROM t", 3, -1).action, SV_EXEC_NEXT);
  step = sv_backend_layout.exec_failure_step(&s, "INSERT INTO t VALUES (@1)", 3, -1);
  EXPECT_FALSE(step.record_row_zero);
  EXPECT_EQ(step.action, SV_EXEC_NEXT);
}

// A message-typed date of 14 digits and seconds since 1980 reach the server as its datetime.
TEST(TdsDates, ParameterDatesConvertToTheServersDatetime) {
  ASSERT_EQ(sv_dblib_start(), 0);
  SVDA* d = svda_new(1);
  svda_ptr owner(d);
  svda_var& v = d->var[0];
  v.type = SVDA_MESSAGE;
  v.width = 15;
  v.sql_class = SVDA_CLASS_DATE;
  v.sql_len = 8;
  tds_server_type(v) = SYBDATETIME;
  ASSERT_EQ(svda_alloc_rows(d, 2), 0);
  std::memcpy(v.data, "20011231235930", 15);
  std::memcpy(v.data + 15, "19991231000001", 15);
  v.conv = static_cast<uint8_t*>(zalloc(8));
  for (int row = 0; row < 2; ++row) {
    ASSERT_EQ(sv_param_to_server(nullptr, v, row), 8);
    DBDATEREC rec{};
    DBDATETIME value;
    std::memcpy(&value, v.conv, sizeof value);
    ASSERT_EQ(dbdatecrack(nullptr, &rec, &value), SUCCEED);
    EXPECT_EQ(rec.dateyear, row == 0 ? 2001 : 1999);
    EXPECT_EQ(rec.datedmonth, 31);
    EXPECT_EQ(rec.datehour, row == 0 ? 23 : 0);
    EXPECT_EQ(rec.dateminute, row == 0 ? 59 : 0);
    EXPECT_EQ(rec.datesecond, row == 0 ? 30 : 1);
  }
  // Seconds since 1980 as a long analog: one day and one second.
  v.type = SVDA_LONG_ANALOG;
  v.width = 4;
  const int32_t seconds = 86401;
  std::memcpy(v.data, &seconds, sizeof seconds);
  ASSERT_EQ(sv_param_to_server(nullptr, v, 0), 8);
  DBDATEREC rec{};
  DBDATETIME value;
  std::memcpy(&value, v.conv, sizeof value);
  ASSERT_EQ(dbdatecrack(nullptr, &rec, &value), SUCCEED);
  EXPECT_EQ(rec.dateyear, 1980);
  EXPECT_EQ(rec.datedmonth, 2);
  EXPECT_EQ(rec.datesecond, 1);
}

// Other message dates go by the display format: milliseconds are kept, and a text the format
// refuses (or a 14-digit date that does not exist) fails its row with the bad-date code instead of
// reaching the server as a zero date or as another time.
TEST(TdsDates, MessageDatesFollowTheDisplayFormat) {
  ASSERT_EQ(sv_dblib_start(), 0);
  SVDA* d = svda_new(1);
  svda_ptr owner(d);
  svda_var& v = d->var[0];
  v.type = SVDA_MESSAGE;
  v.width = 24;
  v.sql_class = SVDA_CLASS_DATE;
  v.sql_len = 8;
  tds_server_type(v) = SYBDATETIME;
  ASSERT_EQ(svda_alloc_rows(d, 1), 0);
  v.conv = static_cast<uint8_t*>(zalloc(8));
  std::memcpy(v.data, "20261216090000500", 18);
  ASSERT_EQ(sv_param_to_server(nullptr, v, 0), 8);
  DBDATEREC rec{};
  DBDATETIME value;
  std::memcpy(&value, v.conv, sizeof value);
  ASSERT_EQ(dbdatecrack(nullptr, &rec, &value), SUCCEED);
  EXPECT_EQ(rec.dateyear, 2026);
  EXPECT_EQ(rec.datehour, 9);
  EXPECT_EQ(rec.datemsecond, 500);
  // Fields the calendar or the clock lacks are refused in every form, not carried into the next.
  for (const char* refused : {"notadate", "20261399999999000", "202612160", "20260230120000", "20260229120000",
                              "20261214246000", "20261214235960", "20260230", "20260230120000000"}) {
    SCOPED_TRACE(refused);
    std::memset(v.data, 0, v.width);
    std::memcpy(v.data, refused, std::strlen(refused));
    sv_set_last_error(0);
    EXPECT_EQ(sv_param_to_server(nullptr, v, 0), -1);
    EXPECT_EQ(sv_last_error, TDS_BAD_DATE);
    EXPECT_EQ(sv_status(sv_last_error), HSDBERROR);
  }
}

}  // namespace
