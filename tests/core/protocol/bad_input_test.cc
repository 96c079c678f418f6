// Bad input from a client task to a real XBS_ARCV under the kernel server, on a database with a
// table, an index and a row: over-long names and texts, table names that are paths or hold quotes,
// blanks and control characters, unknown handles and handles of closed statements and sessions,
// bodies one byte short and one byte long for every served code, and counts inside a body that
// point past its end. Every case must get one reply with an error status and a text that says
// what was wrong, XBS_ARCV must still answer, and no file of the database may change.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/byte_order.h"
#include "lib/hs_envelope.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "tests/core/historian_fixture.h"

namespace {

namespace fs = std::filesystem;

// Every file under a directory: its path below it and its bytes.
std::map<std::string, std::string> files_under(const std::string& top) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(entry.path(), top).string()] = bytes.str();
  }
  return files;
}

std::string describe_difference(const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end()) out += " removed " + name;
    else if (it->second != bytes) out += " changed " + name;
  }
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) out += " added " + name;
  return out;
}

// A text of n letters.
std::string letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

// The parameter descriptor of the prepared INSERT: a long analog and a text of 11 bytes.
const std::vector<hs_column> kInsertParams = {{4, 4, 51, 10, ""}, {3, 11, 50, 10, ""}};

class BadInput : public HistorianServerTest {
 protected:
  // Write-through: every write of the set-up is on disk before the first case looks.
  std::string kernel_arguments() const override { return "-L 1 -M"; }

  void SetUp() override {
    HistorianServerTest::SetUp();
    db_ = dir + "/db/plant";
    nlohmann::json tree = good_tree();
    tree["archives"]["PLANT/ct/xbshist.ct"]["tables"][0]["records"][0]["database"] = db_;
    fs::create_directories(db_);
    ASSERT_TRUE(build_archives(tree));
    ASSERT_TRUE(start_running(&historian_)) << historian_.pending;
    ASSERT_TRUE(client_register("CLIENT1", CLIENT1_REPLIES, &client_));

    session_ = open_session("S1");
    ASSERT_NE(session_, 0u);
    for (const char* sql : {"CREATE TABLE ITEMS (ID INTEGER, NAME CHAR(10))", "CREATE INDEX ITEMSID ON ITEMS (ID)",
                            "INSERT INTO ITEMS VALUES (1, 'one')"}) {
      uint32_t statement = prepare(session_, sql, {});
      ASSERT_NE(statement, 0u) << sql;
      ASSERT_LE(call(FNC_HS_EXEC, exec_body(statement, 0, {})).status, HS_SUCCY) << sql;
      close_statement(statement);
    }
    // A serial number, so that the serial table exists.
    ASSERT_LE(call(FNC_HS_SUID, body(FNC_HS_SUID, session_, "ITEMS", "ID", 5, 1)).status, HS_SUCCY);
    insert_ = prepare(session_, "INSERT INTO ITEMS VALUES (?, ?)", kInsertParams);
    select_ = prepare(session_, "SELECT ID, NAME FROM ITEMS", {});
    register_ = prepare(session_, "register a b ITEMS ID, NAME", {});
    ASSERT_TRUE(insert_ && select_ && register_);
    closed_statement_ = prepare(session_, "SELECT ID FROM ITEMS", {});
    ASSERT_NE(closed_statement_, 0u);
    close_statement(closed_statement_);
    closed_session_ = open_session("S2");
    ASSERT_NE(closed_session_, 0u);
    orphan_statement_ = prepare(closed_session_, "SELECT ID FROM ITEMS", {});
    ASSERT_NE(orphan_statement_, 0u);
    hs_request close;
    close.code = FNC_HS_CLOS;
    close.handle = closed_session_;
    ASSERT_LE(call(FNC_HS_CLOS, hs_request_encode(close)).status, HS_SUCCY);
  }
  void TearDown() override {
    client_leave(client_);
    if (historian_.pid > 0) {
      EXPECT_EQ(stop_historian(historian_), 0) << historian_.pending;
    }
    HistorianServerTest::TearDown();
  }

  hs_reply call(int code, const std::vector<uint8_t>& body) {
    hs_reply r;
    EXPECT_EQ(client_put(client_, static_cast<uint16_t>(code), ++id_, body, client_.replies), 0);
    EXPECT_TRUE(client_reply(client_, &r)) << "no reply to code " << code;
    EXPECT_EQ(r.id, id_);
    return r;
  }
  static hs_request open_request(const char* name) {
    hs_request r;
    r.code = FNC_HS_OPEN;
    r.text[0] = "op";
    r.text[1] = "pw";
    r.text[2] = "PLANT";
    r.text[3] = "CLIENT1";
    r.text[4] = name;
    return r;
  }
  uint32_t open_session(const char* name) {
    hs_reply reply = call(FNC_HS_OPEN, hs_request_encode(open_request(name)));
    uint32_t handle = 0;
    uint16_t kind = 0;
    if (reply.status != HS_SUCCY || !hs_decode_handle_reply(reply, &handle, &kind)) return 0;
    return handle;
  }
  static std::vector<uint8_t> prep_body(uint32_t session, const std::string& sql, const std::vector<hs_column>& params) {
    return prep_body(session, sql, 10, {}, params.empty() ? 0 : 10, params);
  }
  // The result descriptor, then the parameter descriptor, each with its row capacity.
  static std::vector<uint8_t> prep_body(uint32_t session, const std::string& sql, uint16_t result_rows,
                                        const std::vector<hs_column>& results, uint16_t param_rows,
                                        const std::vector<hs_column>& params) {
    hs_request r;
    r.code = FNC_HS_PREP;
    r.handle = session;
    r.text[0] = sql;
    if (results.empty()) {
      le_put_u16(r.rest, result_rows);
      if (result_rows != 0) le_put_u16(r.rest, 0);
    } else {
      hs_encode_request_descriptor(r.rest, result_rows, results);
    }
    hs_encode_request_descriptor(r.rest, param_rows, params);
    return hs_request_encode(r);
  }
  uint32_t prepare(uint32_t session, const std::string& sql, const std::vector<hs_column>& params) {
    hs_reply reply = call(FNC_HS_PREP, prep_body(session, sql, params));
    uint32_t handle = 0;
    uint16_t kind = 0;
    if (reply.status > HS_SUCCY || !hs_decode_handle_reply(reply, &handle, &kind)) return 0;
    return handle;
  }
  static std::vector<uint8_t> exec_body(uint32_t statement, uint16_t count, const std::vector<uint8_t>& rows) {
    hs_request r;
    r.code = FNC_HS_EXEC;
    r.handle = statement;
    r.count = count;
    r.rest = rows;
    return hs_request_encode(r);
  }
  void close_statement(uint32_t statement) {
    hs_request r;
    r.code = FNC_HS_CLST;
    r.handle = statement;
    EXPECT_LE(call(FNC_HS_CLST, hs_request_encode(r)).status, HS_SUCCY);
  }
  // A request of the code with its fields; the session or statement handle as the code takes one.
  std::vector<uint8_t> body(int code, uint32_t handle, const std::string& t0 = "", const std::string& t1 = "",
                            uint32_t value = 0, uint16_t count = 0) {
    hs_request r;
    r.code = code;
    r.handle = handle;
    r.text[0] = t0;
    r.text[1] = t1;
    r.value = value;
    r.count = count;
    return hs_request_encode(r);
  }
  // The rows a SELECT finds: executed, then fetched in one block of up to 10; -1 when it fails.
  int selected_rows(uint32_t select) {
    if (call(FNC_HS_EXEC, exec_body(select, 0, {})).status > HS_SUCCY) return -1;
    hs_reply fetched = call(FNC_HS_FTCH, body(FNC_HS_FTCH, select, "", "", 0, 10));
    uint16_t rows = 0;
    size_t offset = 0;
    return hs_decode_fetch_reply(fetched, &rows, &offset) ? rows : -1;
  }
  // One row of the INSERT's parameters.
  static std::vector<uint8_t> insert_row(int32_t id, const std::string& name) {
    std::vector<uint8_t> row = {1, 1};
    le_put_u32(row, static_cast<uint32_t>(id));
    row.insert(row.end(), name.begin(), name.end());
    row.push_back(0);
    return row;
  }

  std::string db_;
  child_proc historian_;
  test_client client_;
  uint32_t id_ = 0x10000;
  uint32_t session_ = 0, insert_ = 0, select_ = 0, register_ = 0;
  uint32_t closed_statement_ = 0, closed_session_ = 0, orphan_statement_ = 0;
};

// One request as it goes out; a PREP that prepares is executed, and the EXEC's reply is the answer.
struct bad_case {
  std::string name;
  int code = 0;
  std::vector<uint8_t> body;
  int16_t status = 0;
  std::string word;  // the reply's text must contain it
};

TEST_F(BadInput, EveryCaseIsRefusedClearlyAndLeavesTheFilesAlone) {
  auto with = [](std::vector<uint8_t> v, std::initializer_list<uint8_t> more) {
    v.insert(v.end(), more);
    return v;
  };
  auto less = [](std::vector<uint8_t> v) {
    v.pop_back();
    return v;
  };
  const uint32_t s = session_;
  std::vector<bad_case> cases;
  auto add = [&](std::string name, int code, std::vector<uint8_t> b, int16_t status, std::string word) {
    cases.push_back({std::move(name), code, std::move(b), status, std::move(word)});
  };
  const std::string corrupt = msgcat_lookup("ERR_CORRUPT_HANDLE");
  const std::string type = msgcat_lookup("ERR_HANDLE_TYPE");
  const std::string bad = "malformed";

  // Every code with a session handle, and every one with a statement handle: a slot never used,
  // the slot of a closed statement or session, and a handle of the other kind.
  const int session_codes[] = {FNC_HS_CLOS, FNC_HS_COMM, FNC_HS_ROLL, FNC_HS_DESC, FNC_HS_DSQL, FNC_HS_UNIQ,
                               FNC_HS_PREP, FNC_HS_NXID, FNC_HS_RDID, FNC_HS_SUID, FNC_HS_MAXR, FNC_HS_SCHM};
  const int statement_codes[] = {FNC_HS_CLST, FNC_HS_EXEC, FNC_HS_FTCH, FNC_HS_FLTR};
  const uint32_t never_used = (0x0100u << 16) | (s & 0xFFFF);
  for (int code : session_codes) {
    std::string n = hs_function_short_name(code);
    add(n + " unused slot", code, body(code, never_used, "ITEMS", "ID"), HSINVOPEN, corrupt);
    add(n + " closed session", code, body(code, closed_session_, "ITEMS", "ID"), HSINVOPEN, corrupt);
    add(n + " statement handle", code, body(code, select_, "ITEMS", "ID"), HSINVOPEN, type);
    add(n + " closed statement", code, body(code, closed_statement_, "ITEMS", "ID"), HSINVOPEN, corrupt);
  }
  for (int code : statement_codes) {
    std::string n = hs_function_short_name(code);
    add(n + " unused slot", code, body(code, never_used), HSINVSTMT, corrupt);
    add(n + " closed statement", code, body(code, closed_statement_), HSINVSTMT, corrupt);
    add(n + " statement of a closed session", code, body(code, orphan_statement_), HSINVSTMT, corrupt);
    add(n + " session handle", code, body(code, s), HSINVSTMT, type);
  }

  // Each served code's good body, one byte short and one byte long.
  struct good_body {
    int code;
    std::vector<uint8_t> b;
  };
  const hs_request open = open_request("S3");
  std::vector<uint8_t> fltr = body(FNC_HS_FLTR, register_);
  hs_encode_request_descriptor(fltr, 1, {{4, 4, 51, 10, ""}});
  fltr.insert(fltr.end(), {'I', 'D', 0, 1, 0, 1, 1, 2, 0, 0});
  const good_body goods[] = {
      {FNC_HS_OPEN, hs_request_encode(open)},
      {FNC_HS_CLOS, body(FNC_HS_CLOS, s, "S1")},
      {FNC_HS_COMM, body(FNC_HS_COMM, s)},
      {FNC_HS_ROLL, body(FNC_HS_ROLL, s)},
      {FNC_HS_DESC, body(FNC_HS_DESC, s, "ITEMS")},
      {FNC_HS_DSQL, body(FNC_HS_DSQL, s, "SELECT ID FROM ITEMS")},
      {FNC_HS_UNIQ, body(FNC_HS_UNIQ, s, "ITEMS")},
      {FNC_HS_CLST, body(FNC_HS_CLST, select_, "x")},
      {FNC_HS_PREP, prep_body(s, "INSERT INTO ITEMS VALUES (?, ?)", kInsertParams)},
      {FNC_HS_EXEC, exec_body(insert_, 1, insert_row(7, "seven"))},
      {FNC_HS_FTCH, body(FNC_HS_FTCH, select_, "", "", 0, 10)},
      {FNC_HS_NXID, body(FNC_HS_NXID, s, "ITEMS", "ID")},
      {FNC_HS_RDID, body(FNC_HS_RDID, s, "ITEMS", "ID")},
      {FNC_HS_SUID, body(FNC_HS_SUID, s, "ITEMS", "ID", 5, 1)},
      {FNC_HS_MAXR, body(FNC_HS_MAXR, s, "ITEMS", "", 3)},
      {FNC_HS_SCHM, body(FNC_HS_SCHM, s, "PLANT", "ITEMS")},
      {FNC_HS_FLTR, fltr},
  };
  for (const good_body& g : goods) {
    std::string n = hs_function_short_name(g.code);
    add(n + " one byte short", g.code, less(g.b), HSUNKNOWN, bad);
    add(n + " one byte long", g.code, with(g.b, {0x5A}), HSUNKNOWN, bad);
  }

  // Counts and lengths inside a body that point past its end.
  std::vector<uint8_t> two_rows_one_sent = exec_body(insert_, 2, insert_row(8, "eight"));
  add("EXEC two rows, one sent", FNC_HS_EXEC, two_rows_one_sent, HSUNKNOWN, bad);
  std::vector<uint8_t> text_unended = exec_body(insert_, 1, less(insert_row(8, "eight")));
  add("EXEC text value without its end", FNC_HS_EXEC, text_unended, HSUNKNOWN, bad);
  std::vector<uint8_t> prep_more_columns = body(FNC_HS_PREP, s, "INSERT INTO ITEMS VALUES (?, ?)");
  prep_more_columns.insert(prep_more_columns.end(), {0, 0, 10, 0, 3, 0, 4, 0, 4, 0, 51, 0, 10, 0});
  add("PREP three parameter columns, one sent", FNC_HS_PREP, prep_more_columns, HSUNKNOWN, bad);
  std::vector<uint8_t> fltr_rows = body(FNC_HS_FLTR, register_);
  hs_encode_request_descriptor(fltr_rows, 4, {{4, 4, 51, 10, ""}});
  fltr_rows.insert(fltr_rows.end(), {'I', 'D', 0, 3, 0, 1, 1, 2, 0, 0});
  add("FLTR three rows, one sent", FNC_HS_FLTR, fltr_rows, HSUNKNOWN, bad);
  std::vector<uint8_t> fltr_columns = body(FNC_HS_FLTR, register_);
  fltr_columns.insert(fltr_columns.end(), {1, 0, 0xFF, 0x7F, 4, 0, 4, 0});
  add("FLTR 32767 columns, one sent", FNC_HS_FLTR, fltr_columns, HSUNKNOWN, bad);

  // NUL inside a text's declared length: what follows it is not part of the name.
  add("DESC table with a NUL and a path", FNC_HS_DESC, with(body(FNC_HS_DESC, s, "ITEMS"), {'.', '.', '/', 'x', 0}),
      HSUNKNOWN, bad);
  add("MAXR table with a NUL", FNC_HS_MAXR,
      with(body(FNC_HS_DESC, s, "ITEMS"), {'.', '.', '/', 'x', 0, 3, 0, 0, 0}), HSUNKNOWN, bad);

  // Table names that are paths or hold what no table name holds, where a request names a table.
  const std::string odd_names[] = {"../ITEMS", "../../etc/passwd", "/etc/passwd", "sub/ITEMS", "IT'EMS", "IT\"EMS",
                                   "IT EMS", "IT\tEMS", "IT\x01" "EMS", letters(33)};
  // A name that is not one word is refused by the parser; one word is looked up and not found.
  auto dsql_status = [](const std::string& t) -> int16_t {
    return t.find_first_of("/'\" ") == std::string::npos && t.size() <= 32 ? HSNOTABLE : HSDBERROR;
  };
  for (const std::string& t : odd_names) {
    add("DESC " + t, FNC_HS_DESC, body(FNC_HS_DESC, s, t), HSNOTABLE, "does not exist");
    add("UNIQ " + t, FNC_HS_UNIQ, body(FNC_HS_UNIQ, s, t), HSNOTABLE, "does not exist");
    add("MAXR " + t, FNC_HS_MAXR, body(FNC_HS_MAXR, s, t, "", 3), HSNOTABLE, "does not exist");
    // A serial key's table reference is held to a table name's rule.
    add("SUID " + t, FNC_HS_SUID, body(FNC_HS_SUID, s, t, "ID", 5, 1), HSDBERROR, "not valid");
    add("RDID " + t, FNC_HS_RDID, body(FNC_HS_RDID, s, t, "ID"), HSDBERROR, "not valid");
    add("NXID " + t, FNC_HS_NXID, body(FNC_HS_NXID, s, t, "ID"), HSDBERROR, "not valid");
    add("DSQL " + t, FNC_HS_DSQL, body(FNC_HS_DSQL, s, "SELECT ID FROM " + t), dsql_status(t),
        dsql_status(t) == HSNOTABLE ? "does not exist" : "Expecting");
  }

  // Statements that would make or drop what a name cannot be: refused by the parser, or, for a
  // word the lexer passes, when the statement runs.
  const struct {
    std::string sql;
    int16_t status;
    const char* word;
  } odd_sql[] = {
      {"CREATE TABLE " + letters(33) + " (ID INTEGER)", HSDBERROR, "table name"},
      {"CREATE TABLE T1 (" + letters(11) + " INTEGER)", HSDBERROR, "column name"},
      {"CREATE INDEX " + letters(33) + " ON ITEMS (NAME)", HSDBERROR, "index name"},
      {"CREATE TABLE ../T1 (ID INTEGER)", HSDBERROR, "table name"},
      {"CREATE TABLE T..1 (ID INTEGER)", HSDBERROR, "table name"},
      {"CREATE TABLE \"../T1\" (ID INTEGER)", HSDBERROR, "table name"},
      {"CREATE TABLE 'T1' (ID INTEGER)", HSDBERROR, "table name"},
      {"CREATE TABLE T\t1 (ID INTEGER)", HSDBERROR, "table name"},
      {"CREATE TABLE T\x01" "1 (ID INTEGER)", HSDBERROR, "table name"},
      {"CREATE INDEX I\t1 ON ITEMS (NAME)", HSDBERROR, "index name"},
      {"CREATE INDEX ../I1 ON ITEMS (NAME)", HSDBERROR, "index name"},
      {"DROP TABLE ../ITEMS", HSDBERROR, "table name"},
      {"DROP TABLE \"ITEMS\"", HSDBERROR, "table name"},
      {"DROP TABLE IT\tEMS", HSNOTABLE, "does not exist"},
      {"DROP INDEX ../ITEMSID", HSDBERROR, "index name"},
      {"SELECT ID FROM ../ITEMS", HSDBERROR, "table name"},
      {"SELECT ID FROM " + letters(300), HSDBERROR, "table name"},
      // A '(' left open is a syntax error, where the condition ends the statement or not.
      {"DELETE FROM ITEMS WHERE (ID = 1", HSDBERROR, "parenthesis"},
      {"UPDATE ITEMS SET NAME = 'x' WHERE ((ID = 1) OR ID = 2", HSDBERROR, "parenthesis"},
      {"SELECT ID FROM ITEMS WHERE (ID = 1 ORDER BY ID", HSDBERROR, "parenthesis"},
      // The catalogue is the engine's own.
      {"INSERT INTO SYSTEM_TABLE (TNAME, TFILE) VALUES ('EVIL', '../EVIL.cdb')", HSDBERROR, "catalogue"},
      {"INSERT INTO SERIAL_TABLE VALUES ('ITEMS', 'ID', 100, 1)", HSDBERROR, "serial-number"},
      {"UPDATE SYSTEM_TABLE SET TFILE = '../x'", HSDBERROR, "catalogue"},
      {"DROP TABLE SYSTEM_TABLE", HSDBERROR, "in use"},
      {"CREATE INDEX SYSI ON SYSTEM_TABLE (TNAME)", HSDBERROR, "in use"},
      {"PACK TABLE SYSTEM_TABLE", HSDBERROR, "catalogue"},
      {"PACK TABLE SERIAL_TABLE", HSDBERROR, "serial-number"},
      {"DROP TABLE SERIAL_TABLE", HSDBERROR, "in use"},
      // A number wider than its column is refused, never stored as asterisks.
      {"INSERT INTO ITEMS VALUES (123456789012, 'big')", HSDBERROR, "column ID"},
      {"INSERT INTO ITEMS (NAME, ID) VALUES ('neg', -12345678901)", HSDBERROR, "column ID"},
      {"UPDATE ITEMS SET ID = 123456789012 WHERE ID = 1", HSDBERROR, "column ID"},
  };
  for (const auto& q : odd_sql) add("PREP " + q.sql, FNC_HS_PREP, prep_body(s, q.sql, {}), q.status, q.word);

  // An alias name longer than any alias.
  hs_request long_alias = open;
  long_alias.text[2] = letters(40);
  add("OPEN alias of 40", FNC_HS_OPEN, hs_request_encode(long_alias), HSNOMATCH, "alias");
  add("MAXR SYSTEM_TABLE", FNC_HS_MAXR, body(FNC_HS_MAXR, s, "system_table", "", 1), HSDBERROR, "catalogue");
  add("MAXR SERIAL_TABLE", FNC_HS_MAXR, body(FNC_HS_MAXR, s, "SERIAL_TABLE", "", 1), HSDBERROR, "serial-number");

  const auto files_before = files_under(db_);
  ASSERT_FALSE(files_before.empty());
  for (const bad_case& c : cases) {
    hs_reply r = call(c.code, c.body);
    uint32_t prepared = 0;
    uint16_t kind = 0;
    if (c.code == FNC_HS_PREP && r.status <= HS_SUCCY && hs_decode_handle_reply(r, &prepared, &kind) && prepared) {
      // Prepared: the refusal is the execution's.
      r = call(FNC_HS_EXEC, exec_body(prepared, 0, {}));
      close_statement(prepared);
    }
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.head.text;
    // No text shows where the database lives.
    EXPECT_EQ(r.head.text.find(dir), std::string::npos) << c.name << ": " << r.head.text;
    if (!c.word.empty()) {
      EXPECT_NE(r.head.text.find(c.word), std::string::npos) << c.name << ": " << r.head.text;
    }
    // Still answering, with nothing else waiting, and the files as they were.
    hs_reply probe = call(FNC_HS_IMMD, {});
    EXPECT_EQ(probe.status, HSUNKNOWN) << "after " << c.name;
    const auto files_after = files_under(db_);
    EXPECT_TRUE(files_after == files_before) << c.name << ":" << describe_difference(files_before, files_after);
    if (files_after != files_before) break;
  }
  const std::string log = log_text();
  EXPECT_EQ(log.find(dir), std::string::npos) << log;
}

// The kernel server killed under a running XBS_ARCV that holds a session, a table and rows: the
// historian exits with an error code and a log line within a few seconds, its tables closed as at a
// stop. Until it has gone, a second XBS_ARCV under a restarted server cannot open its database.
class KernelLoss : public BadInput {
 protected:
  // Every data file of the database (the catalogue's and the tables') with its incomplete byte set.
  std::vector<std::string> unclean_tables() const {
    std::vector<std::string> unclean;
    for (const auto& [name, bytes] : files_under(db_)) {
      const bool data_file = name.ends_with(".dbf") || name.ends_with(".DBF") || name.ends_with(".cdb");
      if (data_file && (bytes.size() < 32 || bytes[14] != 0)) unclean.push_back(name);
    }
    return unclean;
  }
};

TEST_F(KernelLoss, HistorianExitsWithErrorAndAnotherOneWaitsForItsDirectory) {
  // A row written and a statement still open on the table when the kernel goes.
  ASSERT_LE(call(FNC_HS_EXEC, exec_body(insert_, 1, insert_row(2, "two"))).status, HS_SUCCY);
  // Stopped, the historian stays alive past the kernel's death: the orphan of the issue.
  ASSERT_EQ(kill(historian_.pid, SIGSTOP), 0);
  ASSERT_EQ(kill(server.pid, SIGKILL), 0);
  EXPECT_EQ(wait_exit(server), 128 + SIGKILL);
  server = spawn({"vq_kernel_server", "--config", dir + "/kernel.json", "--segment", segment, "--sweep-ms", "20"});
  ASSERT_NE(read_line(server).find("ready"), std::string::npos);
  ASSERT_EQ(vk_attach(segment.c_str()), 0);
  child_proc orphan = historian_;
  historian_ = child_proc{};
  ASSERT_TRUE(start_running(&historian_)) << historian_.pending;
  ASSERT_TRUE(client_register("CLIENT1", CLIENT1_REPLIES, &client_));
  hs_reply refused = call(FNC_HS_OPEN, hs_request_encode(open_request("S9")));
  EXPECT_GT(refused.status, HS_SUCCY);
  EXPECT_NE(refused.head.text.find("in use by another historian"), std::string::npos) << refused.head.text;

  ASSERT_EQ(kill(orphan.pid, SIGCONT), 0);
  const auto start = std::chrono::steady_clock::now();
  const int code = wait_exit(orphan, 10000);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(code, 1) << orphan.pending;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_NE(log_text().find(msgcat_lookup("F_NO_KERNEL")), std::string::npos) << log_text();
  EXPECT_TRUE(unclean_tables().empty()) << unclean_tables().front();

  // Gone, it leaves the directory to the new historian, which finds the rows.
  uint32_t session = open_session("S9");
  ASSERT_NE(session, 0u);
  uint32_t select = prepare(session, "SELECT ID FROM ITEMS WHERE ID = 2", {});
  ASSERT_NE(select, 0u);
  EXPECT_EQ(selected_rows(select), 1);
}

// The historian's resident memory in kB.
long resident_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// What one request may make the historian hold: row buffers follow the columns' real widths, a
// statement whose buffers pass the limit is refused with a text that says so, and so is one that
// would take its session past what all its statements may hold together.
// The shared bad-input table's case of a text longer than its column in the middle of three rows
// (tests/support/bad_input.sh) on XBS_ARCV: the NAME parameter announced 41 wide over a column of
// 10. That row alone fails, as a row the database refused, with a text naming the row, the
// parameter and the column's length; the other two are stored.
TEST_F(BadInput, ATextLongerThanItsColumnInTheMiddleRowFailsThatRowAlone) {
  const uint32_t wide = prepare(session_, "INSERT INTO ITEMS VALUES (?, ?)", {{4, 4, 51, 10, ""}, {3, 41, 50, 0, ""}});
  ASSERT_NE(wide, 0u);
  std::vector<uint8_t> rows = insert_row(20, "twenty");
  for (const auto& more : {insert_row(21, std::string(30, 'x')), insert_row(22, "twentytwo")})
    rows.insert(rows.end(), more.begin(), more.end());
  hs_reply r = call(FNC_HS_EXEC, exec_body(wide, 3, rows));
  std::vector<hs_row_status> records;
  size_t after = 0;
  ASSERT_TRUE(hs_decode_exec_reply(r, &records, &after));
  ASSERT_EQ(records.size(), 1u) << r.head.text;
  EXPECT_EQ(records[0].row, 1);
  EXPECT_EQ(records[0].status, HSDBERROR);
  EXPECT_EQ(r.status, HSDBERROR);
  EXPECT_NE(r.head.text.find(msgcat_format("ERR_TEXTLONG", 1, 2, 10)), std::string::npos) << r.head.text;
  close_statement(wide);
  EXPECT_EQ(selected_rows(select_), 3);  // the set-up's row and rows 0 and 2
}

TEST_F(BadInput, RowBuffersAreBoundedPerStatementAndSession) {
  const std::string limit = "pass the limit";
  // 32767 rows of a text of 65535 bytes for a number column.
  const hs_column wide_text{3, 65535, 0, 0, ""};
  hs_reply r = call(FNC_HS_PREP, prep_body(session_, "SELECT ID, NAME FROM ITEMS", 32767, {wide_text, wide_text}, 0, {}));
  EXPECT_EQ(r.status, HSMEMORY) << r.head.text;
  EXPECT_NE(r.head.text.find(limit), std::string::npos) << r.head.text;
  r = call(FNC_HS_PREP, prep_body(session_, "INSERT INTO ITEMS VALUES (?, ?)", 0, {}, 32767, {wide_text, wide_text}));
  EXPECT_EQ(r.status, HSMEMORY) << r.head.text;
  EXPECT_NE(r.head.text.find(limit), std::string::npos) << r.head.text;
  std::vector<uint8_t> fltr = body(FNC_HS_FLTR, register_);
  hs_encode_request_descriptor(fltr, 32767, {wide_text});
  fltr.insert(fltr.end(), {'N', 'A', 'M', 'E', 0, 0, 0});
  r = call(FNC_HS_FLTR, fltr);
  EXPECT_EQ(r.status, HSMEMORY) << r.head.text;
  EXPECT_NE(r.head.text.find(limit), std::string::npos) << r.head.text;

  // 40 text columns of 16 characters announced 65535 bytes wide: a 90-row EXEC of about 54 kB
  // leaves the resident memory where it was.
  std::string create = "CREATE TABLE WIDE (";
  std::string insert = "INSERT INTO WIDE VALUES (";
  for (int c = 0; c < 40; ++c) {
    create += (c ? ", C" : "C") + std::to_string(c) + " CHAR(16)";
    insert += c ? ", ?" : "?";
  }
  uint32_t made = prepare(session_, create + ")", {});
  ASSERT_NE(made, 0u);
  ASSERT_LE(call(FNC_HS_EXEC, exec_body(made, 0, {})).status, HS_SUCCY);
  close_statement(made);
  const std::vector<hs_column> texts(40, hs_column{3, 65535, 50, 0, ""});
  hs_reply prepared = call(FNC_HS_PREP, prep_body(session_, insert + ")", 0, {}, 2000, texts));
  uint32_t wide = 0;
  uint16_t kind = 0;
  ASSERT_TRUE(prepared.status <= HS_SUCCY && hs_decode_handle_reply(prepared, &wide, &kind)) << prepared.head.text;
  std::vector<uint8_t> rows;
  for (int row = 0; row < 90; ++row) {
    rows.insert(rows.end(), 40, 1);
    for (int c = 0; c < 40; ++c) {
      const std::string value = "R" + std::to_string(row) + "C" + std::to_string(c) + "-0123456";
      rows.insert(rows.end(), value.begin(), value.end());
      rows.push_back(0);
    }
  }
  ASSERT_GT(rows.size(), 50000u);
  ASSERT_LT(rows.size(), 60000u);
  const long before = resident_kb(historian_.pid);
  ASSERT_GT(before, 0);
  hs_reply stored = call(FNC_HS_EXEC, exec_body(wide, 90, rows));
  EXPECT_LE(stored.status, HS_SUCCY) << stored.head.text;
  EXPECT_LT(resident_kb(historian_.pid) - before, 16 * 1024);
  close_statement(wide);

  // Statements of about 9.6 MB each until the session holds its most; a closed one gives its
  // share back.
  const std::vector<hs_column> params = {{3, 4000, 0, 0, ""}};
  std::vector<uint32_t> held;
  hs_reply refused;
  for (int i = 0; i < 60; ++i) {
    hs_reply p = call(FNC_HS_PREP, prep_body(session_, "INSERT INTO ITEMS (ID) VALUES (?) ", 0, {}, 2400, params));
    uint32_t h = 0;
    if (p.status > HS_SUCCY || !hs_decode_handle_reply(p, &h, &kind) || h == 0) {
      refused = p;
      break;
    }
    held.push_back(h);
  }
  EXPECT_EQ(refused.status, HSMEMORY) << refused.head.text;
  EXPECT_NE(refused.head.text.find("statements of a session"), std::string::npos) << refused.head.text;
  EXPECT_GE(held.size(), 20u);
  EXPECT_LE(held.size(), 30u);
  ASSERT_FALSE(held.empty());
  close_statement(held.back());
  held.pop_back();
  hs_reply again = call(FNC_HS_PREP, prep_body(session_, "INSERT INTO ITEMS (ID) VALUES (?) ", 0, {}, 2400, params));
  EXPECT_LE(again.status, HS_SUCCY) << again.head.text;
}

// Another client task's requests on this client's session and statement handles: each gets the
// handle error, nothing of the session changes, and its owner goes on using them.
TEST_F(BadInput, HandlesServeOnlyTheClientThatOpenedThem) {
  test_client other;
  ASSERT_TRUE(client_register("CLIENT2", CLIENT2_REPLIES, &other));
  const std::string corrupt = msgcat_lookup("ERR_CORRUPT_HANDLE");
  const struct {
    const char* name;
    int code;
    std::vector<uint8_t> body;
    int16_t status;
  } cases[] = {
      {"EXEC of the INSERT", FNC_HS_EXEC, exec_body(insert_, 1, insert_row(9, "nine")), HSINVSTMT},
      {"EXEC of the SELECT", FNC_HS_EXEC, exec_body(select_, 0, {}), HSINVSTMT},
      {"FTCH", FNC_HS_FTCH, body(FNC_HS_FTCH, select_, "", "", 0, 10), HSINVSTMT},
      {"PREP of a DELETE", FNC_HS_PREP, prep_body(session_, "DELETE FROM ITEMS", {}), HSINVOPEN},
      {"MAXR", FNC_HS_MAXR, body(FNC_HS_MAXR, session_, "ITEMS", "", 1), HSINVOPEN},
      {"CLST", FNC_HS_CLST, body(FNC_HS_CLST, select_), HSINVSTMT},
      {"CLOS", FNC_HS_CLOS, body(FNC_HS_CLOS, session_, "S1"), HSINVOPEN},
  };
  const auto files_before = files_under(db_);
  for (const auto& c : cases) {
    ASSERT_EQ(client_put(other, static_cast<uint16_t>(c.code), ++id_, c.body, other.replies), 0);
    hs_reply r;
    ASSERT_TRUE(client_reply(other, &r)) << c.name;
    EXPECT_EQ(r.id, id_);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.head.text;
    // No text shows where the database lives.
    EXPECT_EQ(r.head.text.find(dir), std::string::npos) << c.name << ": " << r.head.text;
    EXPECT_NE(r.head.text.find(corrupt), std::string::npos) << c.name << ": " << r.head.text;
  }
  EXPECT_TRUE(files_under(db_) == files_before);
  client_leave(other);

  // The owner's handles still serve it.
  EXPECT_EQ(selected_rows(select_), 1);
}

// The pieces of a long request body, as a client sends them.
std::vector<std::vector<uint8_t>> pieces_of(const std::vector<uint8_t>& body) {
  std::vector<std::vector<uint8_t>> pieces;
  const uint32_t total = static_cast<uint32_t>(body.size());
  const uint32_t count = mbx_segment_count(total);
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> piece(HS_PIECE_HEAD);
    mbx_segment_encode({count - 1 - i, total}, piece.data());
    const size_t from = size_t(i) * HS_PIECE_DATA;
    piece.insert(piece.end(), body.begin() + from, body.begin() + std::min(body.size(), from + HS_PIECE_DATA));
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// Hundreds of rows a request: without write-through, so that a request takes a moment.
class LongRequests : public BadInput {
 protected:
  std::string kernel_arguments() const override { return "-L 1"; }
};

// Long requests are joined per sender: an attacker's slow transfer, one piece now and then, never
// refuses a victim's long EXECs, and the half transfer of a client that left is dropped.
TEST_F(LongRequests, AreJoinedPerSender) {
  hs_reply prepared = call(FNC_HS_PREP, prep_body(session_, "INSERT INTO ITEMS VALUES (?, ?)", 0, {}, 2000, kInsertParams));
  uint32_t bulk = 0;
  uint16_t kind = 0;
  ASSERT_TRUE(prepared.status <= HS_SUCCY && hs_decode_handle_reply(prepared, &bulk, &kind)) << prepared.head.text;
  // Rows of 107 bytes (a name of 10 letters padded with blanks to 100, cut to the column when
  // stored): 600 go in two pieces, 1200 in three.
  auto long_exec = [&](int32_t first_id, uint16_t count) {
    std::vector<uint8_t> rows;
    for (int32_t i = 0; i < count; ++i) {
      const std::vector<uint8_t> row = insert_row(first_id + i, letters(10) + std::string(90, ' '));
      rows.insert(rows.end(), row.begin(), row.end());
    }
    return exec_body(bulk, count, rows);
  };

  test_client attacker;
  ASSERT_TRUE(client_register("CLIENT2", CLIENT2_REPLIES, &attacker));
  const auto slow = pieces_of(long_exec(100000, 1200));
  ASSERT_EQ(slow.size(), 3u);
  ASSERT_EQ(client_put(attacker, FNC_HS_EXEC, 0x7777, slow[0], attacker.replies), 0);
  for (int32_t round = 0; round < 2; ++round) {
    const auto victim = pieces_of(long_exec(1000 + round * 1000, 600));
    ASSERT_EQ(victim.size(), 2u);
    ++id_;
    for (const auto& piece : victim) ASSERT_EQ(client_put(client_, FNC_HS_EXEC, id_, piece, client_.replies), 0);
    hs_reply r;
    ASSERT_TRUE(client_reply(client_, &r));
    EXPECT_EQ(r.id, id_);
    EXPECT_LE(r.status, HS_SUCCY) << r.head.text;
    if (round == 0) {
      ASSERT_EQ(client_put(attacker, FNC_HS_EXEC, 0x7777, slow[1], attacker.replies), 0);
    }
  }
  // Neither of the attacker's pieces was answered (they came before the victim's last request):
  // its transfer is still open.
  int answered = -1;
  ASSERT_EQ(vk_mbx_count(attacker.task, attacker.replies, &answered), 0);
  EXPECT_EQ(answered, 0);

  // The attacker leaves mid-transfer: its half transfer is dropped at the next request.
  const int16_t attacker_task = attacker.task;
  client_leave(attacker);
  EXPECT_EQ(call(FNC_HS_IMMD, {}).status, HSUNKNOWN);
  EXPECT_NE(log_text().find(msgcat_format("ERR_PIECE_SENDER_GONE", static_cast<int>(attacker_task))), std::string::npos)
      << log_text();

  // A total out of range and a piece that does not follow the last one say so.
  std::vector<uint8_t> absurd = slow[0];
  mbx_segment_encode({1, 100000000}, absurd.data());
  hs_reply r = call(FNC_HS_EXEC, absurd);
  EXPECT_EQ(r.status, HSINVTOUTMBX);
  EXPECT_NE(r.head.text.find("total out of range"), std::string::npos) << r.head.text;
  const auto mine = pieces_of(long_exec(50000, 1200));
  ASSERT_EQ(client_put(client_, FNC_HS_EXEC, ++id_, mine[0], client_.replies), 0);
  ASSERT_EQ(client_put(client_, FNC_HS_EXEC, id_, mine[2], client_.replies), 0);  // the middle one skipped
  ASSERT_TRUE(client_reply(client_, &r));
  EXPECT_EQ(r.id, id_);
  EXPECT_EQ(r.status, HSINVTOUTMBX);
  EXPECT_NE(r.head.text.find("does not follow the last one"), std::string::npos) << r.head.text;
  close_statement(bulk);
}

// A historian that lets a client task hold 100 sessions, without a log or write-through.
class ClientLimits : public BadInput {
 protected:
  std::string kernel_arguments() const override { return "-L 0"; }
  void SetUp() override {
    setenv("VQ_SESSIONS_PER_CLIENT", "100", 1);
    BadInput::SetUp();
    unsetenv("VQ_SESSIONS_PER_CLIENT");
  }
};

// 3000 OPENs from one client: it gets sessions up to its limit, the rest are refused with the
// text that says so, and sessions given back may be opened again.
TEST_F(ClientLimits, SessionsPerClientAreBounded) {
  std::vector<uint32_t> opened;
  int refusals = 0;
  hs_reply refused;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "N" + std::to_string(i);
    hs_reply r = call(FNC_HS_OPEN, hs_request_encode(open_request(name.c_str())));
    uint32_t handle = 0;
    uint16_t kind = 0;
    if (r.status == HS_SUCCY && hs_decode_handle_reply(r, &handle, &kind)) {
      ASSERT_EQ(refusals, 0) << "a session after a refusal";
      opened.push_back(handle);
      continue;
    }
    if (refusals++ == 0) refused = r;
    EXPECT_EQ(r.status, HSMAXOPENS) << r.head.text;
  }
  // The session of the set-up counts too.
  EXPECT_EQ(opened.size(), 99u);
  EXPECT_EQ(refused.status, HSMAXOPENS);
  EXPECT_NE(refused.head.text.find("CLIENT1 holds 100,"), std::string::npos) << refused.head.text;
  // Another client is not held back by this one.
  test_client other;
  ASSERT_TRUE(client_register("CLIENT2", CLIENT2_REPLIES, &other));
  hs_request open = open_request("OTHER");
  open.text[3] = "CLIENT2";
  ASSERT_EQ(client_put(other, FNC_HS_OPEN, ++id_, hs_request_encode(open), other.replies), 0);
  hs_reply theirs;
  ASSERT_TRUE(client_reply(other, &theirs));
  EXPECT_EQ(theirs.status, HS_SUCCY) << theirs.head.text;
  client_leave(other);

  for (size_t i = 0; i < 10; ++i) {
    hs_request close;
    close.code = FNC_HS_CLOS;
    close.handle = opened[i];
    EXPECT_LE(call(FNC_HS_CLOS, hs_request_encode(close)).status, HS_SUCCY);
  }
  // With sessions given back, the client may open again.
  EXPECT_NE(open_session("AGAIN"), 0u);
}

}  // namespace
