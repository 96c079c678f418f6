// The prepare, execute, fetch and filter handlers through a kernel segment with client tasks, on
// the test back-end: PREP's two descriptors, batches with failing rows, blocks of fetched rows up
// to the end of data, statements closed while idle or by a disable, filters of "register "
// statements, and bodies that end early.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/aliases/aliases.h"
#include "core/aliases/ini_settings.h"
#include "core/backend/row_pool.h"
#include "core/base/task_options.h"
#include "core/protocol/client_handles.h"
#include "core/sessions/sessions.h"
#include "core/sessions/statements.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/statement_kind.h"
#include "tests/core/mailbox_fixture.h"
#include "tests/core/request_rows_fixture.h"
#include "tests/core/svda_fixture.h"
#include "tests/core/test_backend.h"

namespace {

constexpr char kInsert[] = "INSERT INTO T VALUES (?, ?)";
constexpr char kSelect[] = "SELECT ID, NAME FROM T WHERE ID > ?";
constexpr char kRegister[] = "register a b T ID, NAME";
constexpr char kRegisterSelect[] = "SELECT ID, NAME FROM T";

// The SELECT's result columns as the client reads them.
const std::vector<hs_column> kSelectColumns = {{SVDA_LONG_ANALOG, 4, 0, 0, "ID"}, {SVDA_MESSAGE, 8, 0, 0, "NAME"}};

// An active alias on a session for one scope, whose FatalErrorCodes list holds `codes`.
struct scoped_alias {
  ini_section section;
  HSOPEN* session;
  DBALIAS* alias;
  scoped_alias(HSOPEN* on, const char* codes) : session(on), alias(alias_new()) {
    section.fatal_codes = ini_parse_codes(codes);
    if (alias) {
      alias->state = DBACTIVE;
      alias->ini = &section;
    }
    session->alias = alias;
  }
  ~scoped_alias() {
    if (alias) alias->ini = nullptr;
    session->alias = nullptr;
    aliases_reset();
  }
};

class StatementHandlers : public MailboxTest {
 protected:
  void SetUp() override {
    MailboxTest::SetUp();
    tb_reset();
    sv_layout_use(&sv_backend_layout);
    session_hooks hooks{};
    hooks.handle_release = [](uint32_t, const void* record) { handle_release_record(record); };
    hooks.reopen = [](HSOPEN* s) {
      connect_params p;
      p.database = s->alias_name;
      p.client_name = s->client_name;
      return session_connect(s, p, 0);
    };
    sessions_set_hooks(hooks);
    saved_ = hist_options();

    tb_statement insert;
    insert.text = kInsert;
    insert.params = {{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, 10, "ID"},
                     {SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 20, "NAME"}};
    insert.row_errors = {{1, -239}, {3, -240}};
    tb_add_statement(insert);
    tb_statement select;
    select.text = kSelect;
    select.params = {{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, 10, "ID"}};
    select.results = {{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, 10, "ID"},
                      {SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 20, "NAME"}};
    for (int i = 1; i <= 5; ++i) select.rows.push_back({int64_t{i}, std::string("name-of-row-") + char('0' + i)});
    tb_add_statement(select);
    tb_statement reg;
    reg.text = kRegisterSelect;
    reg.results = select.results;
    tb_add_statement(reg);
    tb_set_status(-239, HSDUPLICATE);

    session_request req{"u", "p", "DB1", "CLIENT1", "S1", vk_ref_pack(CLIENT1_MBX), 0, client1};
    session = session_new(req, nullptr);
    ASSERT_NE(session, nullptr);
    connect_params p;
    p.database = "DB1";
    p.client_name = "CLIENT1";
    ASSERT_EQ(session_connect(session, p, 0), 0);
    session_list_add(session);
    session->handle = handle_alloc(session);
    ASSERT_NE(session->handle, 0u);
  }
  void TearDown() override {
    sessions_close_all();
    EXPECT_EQ(tb_open_cursors(), 0);
    EXPECT_EQ(shared_stmt_list(), nullptr);
    sv_pool_release();
    hist_options() = saved_;
    sessions_set_hooks(session_hooks{});
    sv_layout_use(nullptr);
    MailboxTest::TearDown();
  }

  hs_reply request(const hs_request& rq) {
    put_request(client1, CLIENT1_MBX, ++id_, rq);
    serve();
    hs_reply r;
    EXPECT_TRUE(take_reply(client1, CLIENT1_MBX, &r));
    EXPECT_EQ(r.id, id_);
    EXPECT_FALSE(take_reply(client1, CLIENT1_MBX, &r)) << "one reply only";
    return r;
  }

  hs_reply prep(const char* text, const body_bytes& descriptors, uint32_t* handle, uint16_t* kind = nullptr) {
    hs_request rq;
    rq.code = FNC_HS_PREP;
    rq.handle = session->handle;
    rq.value = 77;
    rq.text[0] = text;
    rq.rest = descriptors.bytes;
    hs_reply r = request(rq);
    uint16_t k = 0;
    EXPECT_TRUE(hs_decode_handle_reply(r, handle, &k));
    if (kind) *kind = k;
    return r;
  }
  // PREP of the INSERT with room for rows parameter rows and no results.
  uint32_t prep_insert(uint16_t rows = 8) {
    body_bytes d;
    put_descriptor(d, 0, {});
    put_descriptor(d, rows, {{SVDA_LONG_ANALOG, 4}, {SVDA_MESSAGE, 21}});
    uint32_t h = 0;
    hs_reply r = prep(kInsert, d, &h);
    EXPECT_EQ(r.status, HS_SUCCY) << r.head.text;
    return h;
  }
  // PREP of the SELECT: results for 2 rows (names cut to 8 bytes), one parameter row.
  uint32_t prep_select() {
    body_bytes d;
    put_descriptor(d, 2, {{SVDA_LONG_ANALOG, 4}, {SVDA_MESSAGE, 8}});
    put_descriptor(d, 1, {{SVDA_LONG_ANALOG, 4}});
    uint32_t h = 0;
    hs_reply r = prep(kSelect, d, &h);
    EXPECT_EQ(r.status, HS_SUCCY) << r.head.text;
    return h;
  }

  hs_reply exec(uint32_t handle, const std::vector<std::vector<cell>>& rows, std::vector<hs_row_status>* records,
                int count = -1) {
    hs_reply r = request(exec_request(handle, rows, count));
    EXPECT_TRUE(hs_decode_exec_reply(r, records, &after_records_));
    return r;
  }

  hs_reply fetch(uint32_t handle, uint16_t maximum, std::vector<std::string>* rows) {
    hs_reply r = request(fetch_request(handle, maximum));
    *rows = fetched_rows(r, kSelectColumns);
    return r;
  }

  HSPREP* statement_of(uint32_t handle) {
    const char* key = nullptr;
    return static_cast<HSPREP*>(handle_lookup(handle, &key));
  }

  HSOPEN* session = nullptr;
  size_t after_records_ = 0;  // where an EXEC reply's data goes on after its end record
  hist_settings saved_;
  uint32_t id_ = 0x10000;
};

TEST_F(StatementHandlers, PrepareAnswersHandleAndKind) {
  body_bytes d;
  put_descriptor(d, 0, {});
  put_descriptor(d, 4, {{SVDA_LONG_ANALOG, 4}, {SVDA_MESSAGE, 21}});
  uint32_t handle = 0;
  uint16_t kind = 9;
  hs_reply r = prep("   INSERT INTO T VALUES (?, ?)", d, &handle, &kind);
  EXPECT_EQ(r.status, HS_SUCCY);
  EXPECT_EQ(kind, STATEMENT_SQL);
  HSPREP* st = statement_of(handle);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->session, session);
  EXPECT_EQ(session->statements, st);
  EXPECT_EQ(st->shared->params->capacity, 4);
  EXPECT_EQ(tb_count("sv_prepare_ex"), 1);
}

TEST_F(StatementHandlers, PrepareReadsTheResultDescriptorBeforeTheParameters) {
  // Results of 2 columns, then parameters of 1: read the other way round the request is malformed.
  const uint32_t h = prep_select();
  HSPREP* st = statement_of(h);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->shared->results->capacity, 2);
  EXPECT_EQ(st->shared->results->var[1].width, 8);  // the client's width over the described 21
  EXPECT_EQ(st->shared->params->capacity, 1);
}

TEST_F(StatementHandlers, PrepareFailuresAnswerWithoutAStatement) {
  tb_statement refused;
  refused.text = "DELETE FROM NOWHERE";
  refused.prepare_error = TB_NO_TABLE;
  tb_add_statement(refused);
  body_bytes none;
  put_descriptor(none, 0, {});
  put_descriptor(none, 0, {});
  uint32_t h = 1;
  hs_reply r = prep("DELETE FROM NOWHERE", none, &h);
  EXPECT_EQ(r.status, HSNOTABLE);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(session->statements, nullptr);

  // A "register " text without its columns.
  hs_request rq;
  rq.code = FNC_HS_PREP;
  rq.handle = session->handle;
  rq.text[0] = "register a b";
  rq.rest = none.bytes;
  r = request(rq);
  EXPECT_EQ(r.status, HSDBERROR);
  EXPECT_NE(r.head.text.find("register a b"), std::string::npos) << r.head.text;

  // Descriptors that end early.
  body_bytes short_body;
  short_body.u16(3).u16(2).u16(SVDA_LONG_ANALOG);
  rq.text[0] = kInsert;
  rq.rest = short_body.bytes;
  r = request(rq);
  EXPECT_EQ(r.status, HSUNKNOWN);
  EXPECT_EQ(session->statements, nullptr);
  EXPECT_EQ(tb_open_cursors(), 0);
}

// A text the back-end described but refuses to prepare is that statement's own error: the alias
// stays active. Only what the failure says of the connection makes it fatal: a link the back-end
// found lost, or a code the alias's FatalErrorCodes list holds.
TEST_F(StatementHandlers, RefusedPrepareMarksTheAliasFatalOnlyForALostConnection) {
  struct {
    const char* name;
    bool link_lost;
    const char* fatal_codes;
    uint32_t state;
  } cases[] = {{"the statement's own error", false, "-300 TO -241", DBACTIVE},
               {"a lost link", true, "-300 TO -241", DBFATALERROR},
               {"a listed code", false, "-17", DBFATALERROR}};
  tb_statement refused;
  refused.text = "DELETE FROM NOWHERE";
  refused.prepare_error = -17;
  tb_add_statement(refused);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scoped_alias on(session, c.fatal_codes);
    ASSERT_NE(on.alias, nullptr);
    tb_set_link_lost(c.link_lost);
    body_bytes none;
    put_descriptor(none, 0, {});
    put_descriptor(none, 0, {});
    uint32_t h = 1;
    hs_reply r = prep("DELETE FROM NOWHERE", none, &h);
    EXPECT_EQ(r.status, HSDBERROR);
    EXPECT_EQ(r.head.db_error, -17);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(on.alias->state, c.state);
    tb_set_link_lost(false);
  }
}

// A failed row whose code the alias's FatalErrorCodes list holds marks the alias fatal, as any
// other back-end error reply does (a lost connection, so that the next request reconnects); a
// code not listed leaves it active.
TEST_F(StatementHandlers, FailedRowWithAFatalCodeMarksTheAliasFatal) {
  struct {
    const char* codes;
    uint32_t state;
  } cases[] = {{"-240", DBFATALERROR}, {"-300 TO -241", DBACTIVE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codes);
    scoped_alias on(session, c.codes);
    ASSERT_NE(on.alias, nullptr);
    const uint32_t h = prep_insert();
    std::vector<hs_row_status> records;
    exec(h, {{num(10), txt("a")}, {num(11), txt("b")}, {num(12), txt("c")}, {num(13), txt("d")}}, &records);
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(on.alias->state, c.state);
  }
}

TEST_F(StatementHandlers, ExecuteGoesOnAfterAFailedRowAndRecordsEachFailure) {
  const uint32_t h = prep_insert();
  std::vector<hs_row_status> records;
  hs_reply r = exec(h,
                    {{num(10), txt("a")}, {num(11), txt("b")}, {num(12), null_cell()}, {num(13), txt("d")},
                     {num(14), txt("e")}},
                    &records);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].row, 1);
  EXPECT_EQ(records[0].status, HSDUPLICATE);
  EXPECT_EQ(records[0].error, -239);
  EXPECT_EQ(records[1].row, 3);
  EXPECT_EQ(records[1].status, HSDBERROR);
  EXPECT_EQ(records[1].error, -240);
  // The head carries the last failure.
  EXPECT_EQ(r.status, HSDBERROR);
  EXPECT_EQ(r.head.db_error, -240);
  ASSERT_EQ(tb_executed().size(), 3u);
  EXPECT_EQ(tb_executed()[0].values[0], tb_value{int64_t{10}});
  EXPECT_EQ(tb_executed()[1].values[0], tb_value{int64_t{12}});
  EXPECT_EQ(tb_executed()[1].values[1], tb_value{});
  EXPECT_EQ(tb_executed()[2].values[1], tb_value{std::string("e")});
  EXPECT_EQ(tb_count("sv_exec_array"), 3);  // one call per run of good rows

  // A batch without failures carries the end record alone, status 1.
  r = exec(h, {{num(20), txt("x")}}, &records);
  EXPECT_EQ(r.status, HS_SUCCY);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(r.body.size(), r.data + 8);
}

// A layout whose back-end says what follows a failed row: each test sets the step.
exec_step g_step;
exec_step scripted_step(SVSESS*, const char*, int32_t, int) { return g_step; }

TEST_F(StatementHandlers, FailedRowStepsOfTheLayoutRestartStopOrNameRowZero) {
  sv_layout layout = sv_backend_layout;
  layout.exec_failure_step = scripted_step;
  sv_layout_use(&layout);
  const uint32_t h = prep_insert();
  std::vector<std::vector<cell>> rows;
  for (int i = 0; i < 7; ++i) rows.push_back({num(10 + i), txt("r")});
  auto executed = [](size_t from) {
    std::vector<int64_t> ids;
    for (size_t i = from; i < tb_executed().size(); ++i) ids.push_back(std::get<int64_t>(tb_executed()[i].values[0]));
    return ids;
  };
  std::vector<hs_row_status> records;

  // Restart: the rows after the failed one become rows 0.. of a block of their own, so the row
  // index 1 fails again in each new block (the request's rows 3 and 5); the records name the
  // request's rows.
  g_step = {SV_EXEC_RESTART, false};
  exec(h, rows, &records);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].row, 1);
  EXPECT_EQ(records[1].row, 3);
  EXPECT_EQ(records[2].row, 5);
  EXPECT_EQ(records[1].error, -239);
  EXPECT_EQ(executed(0), (std::vector<int64_t>{10, 12, 14, 16}));

  // Stop: nothing after the first failure runs. Row zero: the record names row 0.
  const size_t before = tb_executed().size();
  g_step = {SV_EXEC_STOP, true};
  exec(h, rows, &records);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].row, 0);
  EXPECT_EQ(records[0].status, HSDUPLICATE);
  EXPECT_EQ(executed(before), (std::vector<int64_t>{10}));
  sv_layout_use(&sv_backend_layout);
}

TEST_F(StatementHandlers, ExecuteAnswersRowsBeyondThePreparedCapacityAsNotRun) {
  const uint32_t h = prep_insert(2);
  std::vector<hs_row_status> records;
  hs_reply r = exec(h, {{num(1), txt("a")}, {num(2), txt("b")}, {num(3), txt("c")}, {num(4), txt("d")}}, &records);
  // Row 1's failure, then rows 2 and 3, which were never run, each answered as not done.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].status, HSDUPLICATE);
  EXPECT_EQ(records[1].row, 2);
  EXPECT_EQ(records[1].status, HSUNKNOWN);
  EXPECT_EQ(records[2].row, 3);
  EXPECT_EQ(tb_executed().size(), 1u);
  EXPECT_EQ(r.status, HSUNKNOWN);
  EXPECT_NE(r.head.text.find(msgcat_format("ERR_ROWSCUT", 4, 2)), std::string::npos) << r.head.text;
}

TEST_F(StatementHandlers, ExecuteFailsOnlyTheRowsHoldingATextLongerThanItsColumn) {
  const uint32_t h = prep_insert(6);
  std::vector<hs_row_status> records;
  // Blanks beyond the column are only padding: the row runs.
  hs_reply r = exec(h, {{num(1), txt(std::string(20, 'a') + "     ")}}, &records);
  EXPECT_TRUE(records.empty()) << r.head.text;
  EXPECT_EQ(tb_executed().size(), 1u);
  // A cut that would drop characters: that row fails on its own and is not run, the others run
  // as a block of their own with their own values. The back-end fails the block's row 1 (the
  // request's row 2): its record names the request's row.
  const std::string longer(25, 'c');
  r = exec(h, {{num(2), txt(longer)}, {num(3), txt("b")}, {num(4), txt("c")}, {num(5), txt(longer)}, {num(6), txt("f")}},
           &records);
  // A refused text fails its row as a row the database refused would (HSDBERROR).
  const std::vector<std::pair<uint16_t, uint16_t>> expected = {{0, HSDBERROR}, {2, HSDUPLICATE}, {3, HSDBERROR}};
  std::vector<std::pair<uint16_t, uint16_t>> got;
  for (const hs_row_status& record : records) got.push_back({record.row, record.status});
  EXPECT_EQ(got, expected) << r.head.text;
  ASSERT_EQ(tb_executed().size(), 3u);
  EXPECT_EQ(tb_executed()[1].values[0], tb_value{int64_t{3}});
  EXPECT_EQ(tb_executed()[1].values[1], tb_value{std::string("b")});
  EXPECT_EQ(tb_executed()[2].values[0], tb_value{int64_t{6}});
  EXPECT_EQ(tb_executed()[2].values[1], tb_value{std::string("f")});
  EXPECT_EQ(r.status, HSDBERROR);
  EXPECT_NE(r.head.text.find(msgcat_format("ERR_TEXTLONG", 3, 2, 20)), std::string::npos) << r.head.text;
}

TEST_F(StatementHandlers, StatementsWithoutParametersAreCommittedAfterDefinitions) {
  struct {
    const char* text;
    int commits;
  } cases[] = {{"CREATE TABLE X (A CHAR(4))", 1}, {"drop table X", 1}, {"Alter table X", 1},
               {"DELETE FROM X", 0}, {"CREATED_BY_ME", 0}};
  body_bytes none;
  put_descriptor(none, 0, {});
  put_descriptor(none, 0, {});
  for (const auto& c : cases) {
    uint32_t h = 0;
    prep(c.text, none, &h);
    ASSERT_NE(h, 0u) << c.text;
    const int before = tb_count("sv_commit");
    std::vector<hs_row_status> records;
    hs_reply r = exec(h, {}, &records);
    EXPECT_EQ(r.status, HS_SUCCY) << c.text;
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(tb_count("sv_commit") - before, c.commits) << c.text;
  }
}

// An EXEC of no row on a statement with parameters: a SELECT is refused as the back-end's missing
// argument and its FTCH then gives none of the rows of the EXEC before; an INSERT has nothing to
// store and answers success without a call.
TEST_F(StatementHandlers, ExecuteOfNoRowRefusesAQueryAndStoresNothing) {
  std::vector<hs_row_status> records;
  std::vector<std::string> rows;
  const uint32_t sel = prep_select();
  ASSERT_EQ(exec(sel, {{num(2)}}, &records).status, HS_SUCCY);
  ASSERT_EQ(fetch(sel, 1, &rows).status, HS_SUCCY);  // one row of the EXEC with 2, more to come
  const size_t executed = tb_executed().size();
  hs_reply r = exec(sel, {}, &records);
  EXPECT_EQ(r.status, HSDBERROR);
  EXPECT_EQ(r.head.db_error, TB_MISSING_ARGUMENT);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(tb_executed().size(), executed);
  fetch(sel, 2, &rows);
  EXPECT_TRUE(rows.empty()) << "the rows of the EXEC before";

  const uint32_t ins = prep_insert();
  const int calls = tb_count("sv_exec") + tb_count("sv_exec_array");
  r = exec(ins, {}, &records);
  EXPECT_EQ(r.status, HS_SUCCY) << r.head.text;
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(tb_count("sv_exec") + tb_count("sv_exec_array"), calls);
  EXPECT_EQ(tb_executed().size(), executed);
}

TEST_F(StatementHandlers, FetchDeliversBlocksAndEndsWithStatus8) {
  const uint32_t h = prep_select();
  std::vector<hs_row_status> records;
  EXPECT_EQ(exec(h, {{num(0)}}, &records).status, HS_SUCCY);
  std::vector<std::string> rows;
  struct {
    uint16_t ask;
    int16_t status;
    std::vector<std::string> rows;
  } steps[] = {
      {2, HS_SUCCY, {"1|name-of", "2|name-of"}},  // names cut to the client's width of 8
      {9, HS_SUCCY, {"3|name-of", "4|name-of"}},  // never more than the result capacity
      {2, HSENDOFFETCH, {"5|name-of"}},
      {2, HSENDOFFETCH, {}},
  };
  for (const auto& s : steps) {
    hs_reply r = fetch(h, s.ask, &rows);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(rows, s.rows);
  }
}

TEST_F(StatementHandlers, IdleStatementIsPreparedAgainOnItsNextExec) {
  hist_options().statement_idle_limit = 1;
  const uint32_t h = prep_insert();
  stmt_idle_sweep();
  HSPREP* st = statement_of(h);
  EXPECT_EQ(st->state, HS_STATE_IDLE);
  EXPECT_EQ(tb_open_cursors(), 0);
  std::vector<hs_row_status> records;
  hs_reply r = exec(h, {{num(5), txt("again")}}, &records);
  EXPECT_EQ(r.status, HS_SUCCY);
  EXPECT_EQ(tb_count("sv_prepare_ex"), 2);
  EXPECT_EQ(st->state, HS_STATE_OPEN);
  ASSERT_EQ(tb_executed().size(), 1u);
  EXPECT_EQ(tb_executed()[0].values[1], tb_value{std::string("again")});
}

TEST_F(StatementHandlers, FetchOnAnIdleClosedStatementFollowsItsLastRequest) {
  hist_options().statement_idle_limit = 1;
  const uint32_t h = prep_select();
  std::vector<hs_row_status> records;
  std::vector<std::string> rows;
  exec(h, {{num(0)}}, &records);
  // Closed after an EXEC: executed again, then fetched from the start.
  stmt_idle_sweep();
  hist_options().console_level = 2;
  testing::internal::CaptureStdout();
  hs_reply r = fetch(h, 1, &rows);
  EXPECT_EQ(r.status, HS_SUCCY);
  EXPECT_EQ(rows, std::vector<std::string>{"1|name-of"});
  EXPECT_EQ(tb_count("sv_exec_array") + tb_count("sv_exec"), 2);
  // Closed in the middle of fetching: the rows are gone, the client is told.
  stmt_idle_sweep();
  r = fetch(h, 1, &rows);
  EXPECT_EQ(r.status, HSDISABLED);
  EXPECT_NE(r.head.text.find("CLIENT1"), std::string::npos) << r.head.text;
  EXPECT_NE(r.head.text.find("SQLTIMEDOUT"), std::string::npos) << r.head.text;
  EXPECT_EQ(r.head.text.find(kSelect), std::string::npos) << r.head.text;  // the reply leaves the statement out
  EXPECT_TRUE(rows.empty());
  // Each fetch's trace line is ended, the one that fetched with its row count.
  const std::string traces = testing::internal::GetCapturedStdout();
  EXPECT_NE(traces.find(" FETCHED 1\nFTCH("), std::string::npos) << traces;
  EXPECT_EQ(traces.back(), '\n') << traces;
}

// A SELECT closed after its EXEC runs again, at its next FTCH, with that EXEC's parameter value,
// whatever closed it; one whose last EXEC sent no row has no value to run with, and its FTCH
// answers 14 (closed) without running it, until an EXEC gives it one.
TEST_F(StatementHandlers, FetchAfterACloseRunsTheLastExecsValuesOrAnswersClosed) {
  const struct {
    const char* close;
    const char* closed_text;  // the 14's text when the EXEC sent no row
  } cases[] = {{"statement idle", "SQLTIMEDOUT"}, {"session idle", "SQLTIMEDOUT"}, {"disable", "SQLDISABLED"}};
  hist_options().statement_idle_limit = 1;
  hist_options().session_idle_limit = 15;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.close);
    const uint32_t h = prep_select();
    auto close = [&] {
      if (std::string(c.close) == "statement idle") {
        stmt_idle_sweep();
      } else if (std::string(c.close) == "session idle") {
        for (int i = 0; i < 15; ++i) session_idle_sweep();
        EXPECT_EQ(session->connection, nullptr);
      } else {
        session_disable(session);
        ASSERT_EQ(session_reenable(session, 0), 0);
      }
      EXPECT_EQ(statement_of(h)->shared->cursor, nullptr);
    };
    std::vector<hs_row_status> records;
    std::vector<std::string> rows;
    for (const int64_t value : {3, 4}) {
      ASSERT_EQ(exec(h, {{num(value)}}, &records).status, HS_SUCCY);
      close();
      const size_t before = tb_executed().size();
      EXPECT_EQ(fetch(h, 1, &rows).status, HS_SUCCY);
      ASSERT_EQ(tb_executed().size(), before + 1);
      EXPECT_EQ(tb_executed().back().text, kSelect);
      EXPECT_EQ(tb_executed().back().values, tb_row{value});
    }
    ASSERT_EQ(exec(h, {}, &records).status, HSDBERROR);  // refused: no value to run with
    close();
    const size_t before = tb_executed().size();
    const int calls = tb_count("sv_exec") + tb_count("sv_exec_array");
    hs_reply r = fetch(h, 1, &rows);
    EXPECT_EQ(r.status, HSDISABLED);
    EXPECT_NE(r.head.text.find(c.closed_text), std::string::npos) << r.head.text;
    EXPECT_NE(r.head.text.find("CLIENT1"), std::string::npos) << r.head.text;
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(tb_count("sv_exec") + tb_count("sv_exec_array"), calls);
    EXPECT_EQ(tb_executed().size(), before);
    // Told again until an EXEC gives it a value.
    EXPECT_EQ(fetch(h, 1, &rows).status, HSDISABLED);
    ASSERT_EQ(exec(h, {{num(2)}}, &records).status, HS_SUCCY);
    EXPECT_EQ(fetch(h, 1, &rows).status, HS_SUCCY);
    EXPECT_EQ(tb_executed().back().values, tb_row{int64_t{2}});
    stmt_close(statement_of(h), HS_CLOSE_STMT);
  }
}

// An INSERT has no result rows to make anew: closed after its EXEC, a FTCH on it revives it
// without running its last rows a second time.
TEST_F(StatementHandlers, FetchOnAnIdleClosedInsertRunsNoRowAgain) {
  hist_options().statement_idle_limit = 1;
  const uint32_t h = prep_insert();
  std::vector<hs_row_status> records;
  ASSERT_EQ(exec(h, {{num(7), txt("once")}}, &records).status, HS_SUCCY);
  stmt_idle_sweep();
  std::vector<std::string> rows;
  fetch(h, 1, &rows);
  EXPECT_EQ(tb_executed().size(), 1u);
  EXPECT_EQ(statement_of(h)->state, HS_STATE_OPEN);
}

TEST_F(StatementHandlers, ExecuteOfAStatementThatCannotBePreparedAgainCarriesItsStatus) {
  hist_options().statement_idle_limit = 1;
  const uint32_t h = prep_insert();
  stmt_idle_sweep();
  tb_fail_next("sv_prepare_ex", TB_NO_TABLE);
  std::vector<hs_row_status> records;
  hs_reply r = exec(h, {{num(1), txt("a")}, {num(2), txt("b")}}, &records);
  EXPECT_EQ(r.status, HSNOTABLE);
  EXPECT_EQ(r.head.db_error, TB_NO_TABLE);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].row, 1);
  EXPECT_EQ(records[1].status, HSDBERROR);
  EXPECT_EQ(records[1].error, TB_NO_TABLE);
  EXPECT_TRUE(tb_executed().empty());
}

TEST_F(StatementHandlers, DisabledStatementAnswers14ForEveryRow) {
  const uint32_t h = prep_insert();
  const uint32_t s = prep_select();
  session_disable(session);
  std::vector<hs_row_status> records;
  hs_reply r = exec(h, {{num(1), txt("a")}, {num(2), txt("b")}}, &records);
  EXPECT_EQ(r.status, HSDISABLED);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].row, 1);
  EXPECT_EQ(records[1].status, HSDISABLED);
  EXPECT_EQ(records[1].error, 0);
  EXPECT_TRUE(tb_executed().empty());
  std::vector<std::string> rows;
  r = fetch(s, 1, &rows);
  EXPECT_EQ(r.status, HSDISABLED);
  EXPECT_NE(r.head.text.find("DB1"), std::string::npos) << r.head.text;
}

TEST_F(StatementHandlers, ProcedureCallsSendTheirOutputParametersAfterTheRecords) {
  body_bytes d;
  put_descriptor(d, 0, {});
  put_descriptor(d, 1, {{SVDA_LONG_ANALOG, 4, SVDA_DIR_INOUT << 8}});
  uint32_t h = 0;
  uint16_t kind = 0;
  prep("{call P(?)}", d, &h, &kind);
  EXPECT_EQ(kind, STATEMENT_PROCEDURE);
  std::vector<hs_row_status> records;
  hs_reply r = exec(h, {{num(42)}}, &records);
  EXPECT_EQ(r.status, HS_SUCCY);
  EXPECT_TRUE(records.empty());
  // u16 1 output row, its flag and value, u16 0 result rows.
  const std::vector<uint8_t> outputs(r.body.begin() + static_cast<long>(after_records_), r.body.end());
  EXPECT_EQ(outputs, (std::vector<uint8_t>{1, 0, 1, 42, 0, 0, 0, 0, 0}));
}

// A call sent without rows runs once where the back-end's layout says so, its parameters NULL;
// elsewhere nothing runs.
TEST_F(StatementHandlers, ProcedureCallWithoutRowsRunsOnceWhereTheLayoutSaysSo) {
  for (bool runs_once : {true, false}) {
    SCOPED_TRACE(runs_once);
    sv_layout layout = sv_backend_layout;
    layout.call_without_rows_runs_once = runs_once;
    sv_layout_use(&layout);
    const size_t before = tb_executed().size();
    body_bytes d;
    put_descriptor(d, 0, {});
    put_descriptor(d, 1, {{SVDA_LONG_ANALOG, 4}});
    uint32_t h = 0;
    uint16_t kind = 0;
    prep("{call P(?)}", d, &h, &kind);
    std::vector<hs_row_status> records;
    hs_reply r = exec(h, {}, &records);
    EXPECT_EQ(r.status, HS_SUCCY) << r.head.text;
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(tb_executed().size() - before, runs_once ? 1u : 0u);
    sv_layout_use(&sv_backend_layout);
  }
}

class RegisterFilter : public StatementHandlers {
 protected:
  uint32_t prep_register(uint16_t* kind) {
    body_bytes d;
    put_descriptor(d, 50, {{SVDA_LONG_ANALOG, 4}, {SVDA_MESSAGE, 21}});
    put_descriptor(d, 0, {});
    uint32_t h = 0;
    hs_reply r = prep(kRegister, d, &h, kind);
    EXPECT_EQ(r.status, HS_SUCCY) << r.head.text;
    return h;
  }
  hs_reply filter(uint32_t handle, const body_bytes& body) {
    hs_request rq;
    rq.code = FNC_HS_FLTR;
    rq.handle = handle;
    rq.rest = body.bytes;
    return request(rq);
  }
  static body_bytes filter_rows(uint16_t capacity, const std::vector<std::vector<cell>>& rows) {
    body_bytes b;
    put_descriptor(b, capacity, {{SVDA_LONG_ANALOG, 4}});
    b.text("ID");
    b.u16(static_cast<uint16_t>(rows.size()));
    for (const auto& row : rows) put_row(b, row);
    return b;
  }
};

TEST_F(RegisterFilter, RegisterStatementsAreTheCoresOwn) {
  uint16_t kind = 0;
  const uint32_t h = prep_register(&kind);
  EXPECT_EQ(kind, STATEMENT_REGISTER);
  HSPREP* st = statement_of(h);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->shared->results->capacity, 1);  // heap buffers for one row, whatever was asked
  EXPECT_EQ(tb_count("sv_prepare_ex"), 0);
  // Neither EXEC nor FTCH hands its cursor to the back-end.
  std::vector<hs_row_status> records;
  EXPECT_EQ(exec(h, {}, &records).status, HS_SUCCY);
  std::vector<std::string> rows;
  EXPECT_EQ(fetch(h, 5, &rows).status, HSENDOFFETCH);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(tb_count("sv_exec") + tb_count("sv_fetch"), 0);
}

TEST_F(RegisterFilter, FilterIsReplacedOrClearedAsAWhole) {
  uint16_t kind = 0;
  const uint32_t h = prep_register(&kind);
  PREPSQL* shared = statement_of(h)->shared;
  struct {
    const char* what;
    body_bytes body;
    int16_t status;
    int32_t rows;  // -1: no filter
  } steps[] = {
      {"two rows", filter_rows(4, {{num(1)}, {num(2)}}), HS_SUCCN, 2},
      {"no rows clears", filter_rows(4, {}), HS_SUCCN, -1},
      {"one row", filter_rows(1, {{num(7)}}), HS_SUCCN, 1},
      {"capacity 0 clears", filter_rows(0, {}), HS_SUCCN, -1},
  };
  steps[3].body = body_bytes{};
  steps[3].body.u16(0);
  for (auto& s : steps) {
    hs_reply r = filter(h, s.body);
    EXPECT_EQ(r.status, s.status) << s.what << ": " << r.head.text;
    if (s.rows < 0) {
      EXPECT_EQ(shared->params, nullptr) << s.what;
    } else {
      ASSERT_NE(shared->params, nullptr) << s.what;
      EXPECT_EQ(shared->params->rows, s.rows) << s.what;
      EXPECT_STREQ(shared->params->var[0].name, "ID");
    }
    EXPECT_EQ(shared->cursor->params, shared->params) << s.what;
  }
}

TEST_F(RegisterFilter, BadFiltersLeaveTheOldOne) {
  uint16_t kind = 0;
  const uint32_t h = prep_register(&kind);
  PREPSQL* shared = statement_of(h)->shared;
  ASSERT_EQ(filter(h, filter_rows(2, {{num(1)}})).status, HS_SUCCN);
  SVDA* kept = shared->params;
  body_bytes truncated = filter_rows(2, {{num(1)}, {num(2)}});
  truncated.bytes.resize(truncated.bytes.size() - 2);
  body_bytes no_names;
  put_descriptor(no_names, 2, {{SVDA_LONG_ANALOG, 4}});
  const body_bytes cases[] = {truncated, no_names, filter_rows(1, {{num(1)}, {num(2)}})};
  for (const body_bytes& b : cases) {
    EXPECT_EQ(filter(h, b).status, HSUNKNOWN);
    EXPECT_EQ(shared->params, kept);
  }
}

TEST_F(RegisterFilter, FilterOnAnotherStatementIsRefusedAndItsParametersStay) {
  const uint32_t h = prep_insert();
  SVDA* params = statement_of(h)->shared->params;
  hs_reply r = filter(h, filter_rows(2, {{num(1)}}));
  EXPECT_EQ(r.status, HSINVSTMT);
  EXPECT_EQ(statement_of(h)->shared->params, params);
  std::vector<hs_row_status> records;
  EXPECT_EQ(exec(h, {{num(1), txt("still")}}, &records).status, HS_SUCCY);
  EXPECT_EQ(tb_executed().size(), 1u);
}

TEST_F(StatementHandlers, ExecuteBodiesThatEndEarlyRunNothing) {
  const uint32_t h = prep_insert();
  hs_request rq;
  rq.code = FNC_HS_EXEC;
  rq.handle = h;
  rq.count = 2;
  body_bytes b;
  put_row(b, {num(1), txt("a")});
  b.u8(1).u8(1).u16(0);  // the second row stops inside its first value
  rq.rest = b.bytes;
  hs_reply r = request(rq);
  EXPECT_EQ(r.status, HSUNKNOWN);
  EXPECT_TRUE(tb_executed().empty());
  EXPECT_EQ(tb_count("sv_exec_array"), 0);
}

}  // namespace
