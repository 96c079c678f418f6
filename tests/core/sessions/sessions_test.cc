// Sessions, statements and the shared statement cache through the test back-end: WRITER
// connection sharing, cursor sharing, idle sweeps with their revival, and handle release.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/backend/row_pool.h"
#include "core/base/task_options.h"
#include "core/sessions/sessions.h"
#include "core/sessions/statements.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"
#include "lib/statement_kind.h"
#include "tests/core/test_backend.h"

namespace fs = std::filesystem;

namespace {

constexpr char kInsert[] = "INSERT INTO T VALUES (?, ?)";

std::vector<std::pair<uint32_t, const void*>>& released() {
  static std::vector<std::pair<uint32_t, const void*>> r;
  return r;
}

// Reopen hook for the sessions code: it reconnects with the session's own alias and client name,
// leaves user and password at their connect_params defaults, and returns session_connect's result,
// which the revival tests below expect to be 0.
int reopen(HSOPEN* session) {
  connect_params p;
  p.database = session->alias_name;
  p.client_name = session->client_name;
  return session_connect(session, p, 0);
}

// Each test starts with a cleared test back-end, these hooks, log level 1 and a fresh log under a
// per-process directory. TearDown closes every session first and then checks that no shared
// statement, back-end session or cursor outlived them.
class SessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tb_reset();
    released().clear();
    session_hooks hooks{};
    // The hook lambda captures nothing, so it records into the function-local static from
    // released(), which is cleared just above so that each test sees only its own releases.
    hooks.handle_release = [](uint32_t h, const void* record) { released().emplace_back(h, record); };
    hooks.reopen = reopen;
    sessions_set_hooks(hooks);
    // The options are saved before any test changes idle limits; TearDown copies them back, so one
    // test's limits never reach the next.
    saved_ = hist_options();
    // At level 1 the log holds the "SHARING PREPSTMT" and "LRUCL" lines that the tests below
    // search for.
    hist_options().log_level = 1;
    root_ = fs::temp_directory_path() / ("vq_sess_" + std::to_string(getpid()));
    // The directory is removed first, so the log starts empty even when an earlier run left files
    // behind.
    fs::remove_all(root_);
    setenv("VQAPP", root_.c_str(), 1);
    setenv("VQNAME", "suite", 1);
    setenv("VQDOMAIN", "plant", 1);
    setenv("VQUSER", "op", 1);
    // ASSERT stops SetUp here if the log cannot be opened, so no test runs without one.
    ASSERT_EQ(log_open("xb"), 0);
  }
  void TearDown() override {
    // Closing all sessions must come first: the leak checks that follow only hold once every
    // session and statement is gone.
    sessions_close_all();
    EXPECT_EQ(shared_stmt_list(), nullptr);
    EXPECT_EQ(tb_open_sessions(), 0);
    EXPECT_EQ(tb_open_cursors(), 0);
    log_close();
    sv_pool_release();
    hist_options() = saved_;
    sessions_set_hooks(session_hooks{});
    fs::remove_all(root_);
  }

  // Opens, connects and lists a session. An older listed session that session_find_duplicate
  // matches is destroyed before the new one connects. The test on reopening shows that "s1"
  // replaces "S1", so the match ignores case.
  HSOPEN* open(const char* name, const char* alias = "DB1", const char* user = "u", const char* password = "p",
               int16_t task = 7) {
    session_request r{user, password, alias, "CLIENT", name, 0x00010002, 0x00030004, task};
    HSOPEN* s = session_new(r, nullptr);
    EXPECT_NE(s, nullptr);
    if (HSOPEN* dup = session_find_duplicate(s)) session_destroy(dup);
    connect_params p;
    p.user = user;
    p.password = password;
    p.database = alias;
    p.client_name = "CLIENT";
    EXPECT_EQ(session_connect(s, p, 0), 0);
    session_list_add(s);
    // Handles put a per-test counter in the high 16 bits over a fixed low half: the first is
    // 0x00005a5a and the second 0x00015a5a. Sessions and statements draw from the same counter, so
    // each record's handle is distinct and was_released can tell records apart.
    s->handle = next_handle_++ << 16 | 0x5a5a;
    return s;
  }

  // Builds an input descriptor with one variable per (type, width) pair, in the order given.
  static SVDA* params(std::initializer_list<std::pair<uint16_t, uint16_t>> columns) {
    SVDA* d = svda_new(static_cast<int32_t>(columns.size()));
    int i = 0;
    for (auto [type, width] : columns) {
      d->var[i].type = type;
      d->var[i].width = width;
      d->var[i].direction = SVDA_DIR_INPUT;
      ++i;
    }
    return d;
  }

  // By default the statement is plain SQL and is rewritten to its own text. Register statements
  // pass the SELECT they really run as the rewritten text.
  HSPREP* prepare(HSOPEN* s, const char* text, SVDA* p, int32_t pcap, SVDA* r = nullptr, int32_t rcap = 0,
                  int kind = STATEMENT_SQL, const char* rewritten = nullptr) {
    HSPREP* st = stmt_new();
    EXPECT_EQ(stmt_prepare(s, st, text, rewritten ? rewritten : text, kind, p, pcap, r, rcap), 0);
    st->handle = next_handle_++ << 16 | 0x5a5a;
    return st;
  }

  std::string log_text() {
    // The log is flushed first; otherwise lines still in the stream's buffer would be missing from
    // the file that is read.
    std::fflush(log_file());
    std::ifstream in(log_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  bool was_released(uint32_t handle) {
    return std::any_of(released().begin(), released().end(), [&](auto& r) { return r.first == handle; });
  }

  hist_settings saved_;
  fs::path root_;
  uint32_t next_handle_ = 0;
};

// "writer" matches "WRITER" despite the case and shares its connection. A different password (c)
// or a different session name (d) gets a connection of its own, so three sv_open calls in all.
TEST_F(SessionsTest, WriterSessionsShareAConnectionOnlyWithTheSameLogin) {
  HSOPEN* a = open("WRITER");
  HSOPEN* b = open("writer", "DB1", "u", "p", 8);
  HSOPEN* c = open("WRITER", "DB1", "u", "other", 9);
  HSOPEN* d = open("READER", "DB1", "u", "p", 10);
  EXPECT_EQ(tb_count("sv_open"), 3);
  EXPECT_EQ(a->connection, b->connection);
  EXPECT_NE(a->connection, c->connection);
  EXPECT_NE(a->connection, d->connection);
  EXPECT_STREQ(a->connection->tag, "SVSESS");

  session_close(a, HS_CLOSE_SESSION);
  // The shared connection is closed only with its last user, and then leaves connection_list.
  EXPECT_EQ(tb_count("sv_close"), 0);  // b still uses it
  SVSESS* shared = b->connection;
  session_close(b, HS_CLOSE_SESSION);
  EXPECT_EQ(tb_count("sv_close"), 1);
  for (SVSESS* s = connection_list(); s; s = s->next) EXPECT_NE(s, shared);
}

// Replacing a session takes its prepared statement with it: the cursor is closed, the old handle
// is released, and only the new session is left listed.
TEST_F(SessionsTest, ReopeningTheSameSessionClosesTheOlderOne) {
  HSOPEN* a = open("S1");
  const uint32_t old_handle = a->handle;
  prepare(a, kInsert, params({{SVDA_LONG_ANALOG, 4}}), 10);
  HSOPEN* b = open("s1");
  EXPECT_EQ(session_list(), b);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_TRUE(was_released(old_handle));
  EXPECT_EQ(tb_open_cursors(), 0);
}

struct share_case {
  const char* name;
  uint16_t width;  // of the second prepare's second parameter (the first has 8)
  int32_t capacity;
  bool with_results;
  bool shares;
};

// Only the identical case shares. A different width, a different capacity, or having result
// descriptors at all each make a second sv_prepare_ex.
TEST_F(SessionsTest, IdenticalPreparesShareOneCursor) {
  const share_case cases[] = {
      {"identical", 8, 10, false, true},
      {"other width", 9, 10, false, false},
      {"other capacity", 8, 11, false, false},
      {"with results", 8, 10, true, false},
  };
  for (const share_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts are reset per case; the previous case's session was closed at the end of its loop, so
    // each case starts with no cursors.
    tb_reset();
    HSOPEN* s = open("S1");
    HSPREP* one = prepare(s, kInsert, params({{SVDA_LONG_ANALOG, 4}, {SVDA_MESSAGE, 8}}), 10);
    SVDA* results = c.with_results ? params({{SVDA_LONG_ANALOG, 4}}) : nullptr;
    HSPREP* two = prepare(s, kInsert, params({{SVDA_LONG_ANALOG, 4}, {SVDA_MESSAGE, c.width}}), c.capacity, results,
                          c.with_results ? 5 : 0);
    EXPECT_EQ(tb_count("sv_prepare_ex"), c.shares ? 1 : 2);
    EXPECT_EQ(one->shared == two->shared, c.shares);
    if (c.shares) {
      EXPECT_NE(log_text().find("SHARING PREPSTMT"), std::string::npos);
      // The shared cursor binds the shared statement's parameter descriptor itself, not a copy.
      EXPECT_EQ(two->shared->cursor->params, two->shared->params);
      stmt_close(one, HS_CLOSE_STMT);
      EXPECT_EQ(tb_open_cursors(), 1);  // still used by the other statement
    }
    session_close(s, HS_CLOSE_SESSION);
    EXPECT_EQ(tb_open_cursors(), 0);
    EXPECT_EQ(shared_stmt_list(), nullptr);
  }
}

// With a limit of 15, fourteen sweeps leave the cursor open and the fifteenth closes it. Only one
// back-end cursor is counted because a and b share one; the register statement's cursor belongs to
// the core and stays open.
TEST_F(SessionsTest, StatementIdleSweepClosesTheCursorAndTheNextExecPreparesAgain) {
  hist_options().statement_idle_limit = 15;
  HSOPEN* s = open("S1");
  HSPREP* a = prepare(s, kInsert, params({{SVDA_LONG_ANALOG, 4}}), 10);
  HSPREP* b = prepare(s, kInsert, params({{SVDA_LONG_ANALOG, 4}}), 10);
  // A "register " statement is never idle-closed.
  HSPREP* reg = prepare(s, "register a b T x", nullptr, 0, params({{SVDA_LONG_ANALOG, 4}}), 10, STATEMENT_REGISTER,
                        "SELECT x FROM T");
  ASSERT_EQ(a->shared, b->shared);
  for (int i = 0; i < 14; ++i) stmt_idle_sweep();
  EXPECT_EQ(tb_open_cursors(), 1);
  stmt_idle_sweep();
  EXPECT_EQ(tb_open_cursors(), 0);
  EXPECT_NE(log_text().find("LRUCL PREPSTMT (15)"), std::string::npos);
  EXPECT_EQ(a->state, HS_STATE_IDLE);
  EXPECT_EQ(b->state, HS_STATE_IDLE);
  ASSERT_NE(a->shared, nullptr);
  EXPECT_NE(a->shared->params, nullptr);  // the descriptors stay with the shared statement
  EXPECT_NE(reg->shared->cursor, nullptr);

  // Reviving b re-prepares: the back-end count goes from 1 to 2, and the new cursor again binds
  // the descriptors the shared statement kept.
  ASSERT_EQ(stmt_revive(b, FNC_HS_EXEC), 0);
  EXPECT_EQ(tb_count("sv_prepare_ex"), 2);
  EXPECT_EQ(b->state, HS_STATE_OPEN);
  SVSTMT* cursor = b->shared->cursor;
  ASSERT_NE(cursor, nullptr);
  EXPECT_STREQ(cursor->tag, "SVSTMT");
  EXPECT_EQ(cursor->params, b->shared->params);
  // The first variable's indicator for row 0 is set to 0 before a one-row array exec, which the
  // back-end records with the insert's text.
  svda_ind_set(cursor->params, cursor->params->var[0], 0, 0);
  int32_t index = 0;
  EXPECT_EQ(sv_exec_array(cursor, 1, &index), 0);
  ASSERT_EQ(tb_executed().size(), 1u);
  EXPECT_EQ(tb_executed()[0].text, kInsert);
  // The other statement finds the cursor open again.
  ASSERT_EQ(stmt_revive(a, FNC_HS_EXEC), 0);
  EXPECT_EQ(tb_count("sv_prepare_ex"), 2);
}

// The fifteenth session sweep drops the connection and puts both the session and its statement in
// the idle state. Reviving the statement reconnects through the reopen hook and prepares again:
// two opens and two prepares.
TEST_F(SessionsTest, SessionIdleSweepReleasesTheConnectionAndARequestReopensIt) {
  hist_options().session_idle_limit = 15;
  HSOPEN* s = open("S1");
  HSPREP* st = prepare(s, kInsert, params({{SVDA_LONG_ANALOG, 4}}), 10);
  for (int i = 0; i < 14; ++i) session_idle_sweep();
  EXPECT_NE(s->connection, nullptr);
  session_idle_sweep();
  EXPECT_EQ(s->connection, nullptr);
  EXPECT_EQ(s->state, HS_STATE_IDLE);
  EXPECT_EQ(st->state, HS_STATE_IDLE);
  EXPECT_EQ(tb_open_sessions(), 0);
  EXPECT_EQ(tb_open_cursors(), 0);
  EXPECT_NE(log_text().find("LRUCL OPEN (15) CLIENT S1"), std::string::npos);

  ASSERT_EQ(stmt_revive(st, FNC_HS_EXEC), 0);
  EXPECT_EQ(tb_count("sv_open"), 2);
  EXPECT_EQ(tb_count("sv_prepare_ex"), 2);
  EXPECT_EQ(s->state, HS_STATE_OPEN);
  EXPECT_EQ(st->shared->connection, s->connection);
}

// Both a negative limit and a zero limit turn sweeping off. Five thousand sweeps of each kind
// leave the connection and the cursor in place.
TEST_F(SessionsTest, NoSweepWhenTheLimitIsOff) {
  hist_options().session_idle_limit = -1;
  hist_options().statement_idle_limit = 0;
  HSOPEN* s = open("S1");
  prepare(s, kInsert, params({{SVDA_LONG_ANALOG, 4}}), 10);
  for (int i = 0; i < 5000; ++i) {
    session_idle_sweep();
    stmt_idle_sweep();
  }
  EXPECT_NE(s->connection, nullptr);
  EXPECT_EQ(tb_open_cursors(), 1);
}

// Disabling commits once and closes the connection, and revival answers HSDISABLED. Re-enabling
// reconnects and marks the statement REENABLED; it then prepares afresh on its next revival.
TEST_F(SessionsTest, DisableClosesAndReenableReopens) {
  HSOPEN* s = open("S1");
  HSPREP* st = prepare(s, kInsert, params({{SVDA_LONG_ANALOG, 4}}), 10);
  session_disable(s);
  EXPECT_EQ(tb_count("sv_commit"), 1);
  EXPECT_EQ(s->state, HS_STATE_DISABLED);
  EXPECT_EQ(stmt_revive(st, FNC_HS_EXEC), HSDISABLED);
  EXPECT_EQ(tb_open_sessions(), 0);
  EXPECT_EQ(session_reenable(s, 0), 0);
  EXPECT_EQ(st->state, HS_STATE_REENABLED);
  EXPECT_NE(s->connection, nullptr);
  ASSERT_EQ(stmt_revive(st, FNC_HS_EXEC), 0);
  EXPECT_EQ(tb_count("sv_prepare_ex"), 2);
}

TEST_F(SessionsTest, AFailedReprepareLeavesTheStatementForALaterTry) {
  hist_options().statement_idle_limit = 15;
  HSOPEN* s = open("S1");
  HSPREP* st = prepare(s, kInsert, params({{SVDA_LONG_ANALOG, 4}}), 10);
  for (int i = 0; i < 15; ++i) stmt_idle_sweep();
  // Only the next sv_prepare_ex fails. The revival reports -1 while sv_last_error keeps the
  // back-end's -5, and the second try succeeds.
  tb_fail_next("sv_prepare_ex", -5);
  EXPECT_EQ(stmt_revive(st, FNC_HS_EXEC), -1);
  EXPECT_EQ(sv_last_error, -5);
  ASSERT_NE(st->shared->params, nullptr);  // owns 0: the descriptors survive the failure
  EXPECT_EQ(stmt_revive(st, FNC_HS_EXEC), 0);
}

// Every way a record is freed goes through the release hook: closing a statement, closing a
// session (with its remaining statement), replacing a duplicate session with its statement, and
// closing everything at shutdown.
TEST_F(SessionsTest, EveryKindOfFreeReleasesTheHandle) {
  HSOPEN* a = open("S1");
  HSPREP* closed = prepare(a, kInsert, params({{SVDA_LONG_ANALOG, 4}}), 10);
  HSPREP* with_session = prepare(a, kInsert, params({{SVDA_LONG_ANALOG, 4}}), 10);
  HSOPEN* dup = open("S2");
  HSPREP* with_dup = prepare(dup, kInsert, params({{SVDA_LONG_ANALOG, 4}}), 10);
  HSOPEN* last = open("S3");
  const uint32_t h_closed = closed->handle, h_with_session = with_session->handle, h_a = a->handle;
  const uint32_t h_dup = dup->handle, h_with_dup = with_dup->handle, h_last = last->handle;

  stmt_close(closed, HS_CLOSE_STMT);  // CLST
  EXPECT_TRUE(was_released(h_closed));
  session_close(a, HS_CLOSE_SESSION);  // CLOS
  EXPECT_TRUE(was_released(h_with_session));
  EXPECT_TRUE(was_released(h_a));
  open("S2");  // the same session again replaces the older one
  EXPECT_TRUE(was_released(h_dup));
  EXPECT_TRUE(was_released(h_with_dup));
  sessions_close_all();  // shutdown
  EXPECT_TRUE(was_released(h_last));
  // Each record released its own handle, exactly once.
  std::vector<uint32_t> handles;
  for (auto& r : released()) handles.push_back(r.first);
  // After sorting, equal handles would sit side by side, so adjacent_find finding nothing means no
  // handle was released twice.
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
}

}  // namespace

namespace {

TEST_F(SessionsTest, WriterSessionsOnTwoAliasesOfOneDatabaseShare) {
  // Starting from the installed hooks keeps SetUp's release and reopen hooks and adds only the
  // database comparison, which returns 0 for a match.
  session_hooks hooks = sessions_hooks();
  hooks.same_database = [](const char* a, const char* b) {
    auto db = [](std::string s) { return s.substr(0, 3); };  // DB1 and DB1B name one database
    return db(a) == db(b) ? 0 : -1;
  };
  sessions_set_hooks(hooks);
  HSOPEN* a = open("writer", "DB1");
  HSOPEN* b = open("WRITER", "DB1B", "u", "p", 8);
  HSOPEN* c = open("WRITER", "DB2", "u", "p", 9);
  EXPECT_EQ(a->connection, b->connection);
  EXPECT_NE(a->connection, c->connection);
  // DB1 and DB1B share one open; DB2 needs its own, so two in all.
  EXPECT_EQ(tb_count("sv_open"), 2);
}

TEST_F(SessionsTest, ClosingASessionFreesItsRegisterCursorWithoutTheBackEnd) {
  HSOPEN* s = open("S1");
  HSPREP* reg = prepare(s, "register a b T x", nullptr, 0, params({{SVDA_LONG_ANALOG, 4}}), 10, STATEMENT_REGISTER,
                        "SELECT x FROM T");
  // The register statement asked for 10 result rows but gets heap buffers for one, with no prepare
  // on the back-end.
  EXPECT_EQ(reg->shared->results->capacity, 1);  // heap buffers for one row, whatever was asked
  EXPECT_FALSE(sv_pool_owns(reg->shared->results->var[0].data));
  EXPECT_EQ(tb_count("sv_prepare_ex"), 0);
  // The cursor is the core's own: on the core's list, never on the back-end's.
  SVSTMT* cursor = reg->shared->cursor;
  EXPECT_EQ(register_cursor_list(), cursor);
  EXPECT_EQ(s->connection->cursors, nullptr);
  EXPECT_STREQ(cursor->text, "SELECT x FROM T");
  // Closing frees the core's cursor without sv_close_cursor; the only back-end call is sv_close
  // for the connection.
  session_close(s, HS_CLOSE_SESSION);
  EXPECT_EQ(register_cursor_list(), nullptr);
  EXPECT_EQ(tb_count("sv_close_cursor"), 0);
  EXPECT_EQ(tb_count("sv_close"), 1);
}

}  // namespace

namespace {

TEST_F(SessionsTest, AStatementWhoseSessionMovedToAnotherConnectionIsCloned) {
  HSOPEN* a = open("WRITER");
  HSOPEN* b = open("WRITER", "DB1", "u", "p", 8);
  HSPREP* sa = prepare(a, kInsert, params({{SVDA_LONG_ANALOG, 4}}), 10);
  HSPREP* sb = prepare(b, kInsert, params({{SVDA_LONG_ANALOG, 4}}), 10);
  ASSERT_EQ(sa->shared, sb->shared);
  PREPSQL* old = sa->shared;
  // Closing with the idle state keeps sa and a for a later revival, while sb still holds the
  // shared cursor.
  stmt_close(sa, HS_STATE_IDLE);
  session_close(a, HS_STATE_IDLE);
  EXPECT_EQ(tb_open_cursors(), 1);  // b's statement keeps the cursor
  // Changing b's user means a's reconnect can no longer join b's connection, so a gets a new one.
  std::snprintf(b->user, sizeof b->user, "%s", "other");  // a's re-open no longer shares b's connection

  ASSERT_EQ(stmt_revive(sa, FNC_HS_EXEC), 0);
  EXPECT_NE(a->connection, b->connection);
  // The revival clones: a new shared statement whose cursor lives on a's connection, with
  // descriptors that are copies equal to the old ones (capacity 10). sb keeps the old statement,
  // so two cursors are open.
  ASSERT_NE(sa->shared, old);
  EXPECT_EQ(sa->shared->cursor->session, a->connection);
  EXPECT_NE(sa->shared->params, old->params);
  EXPECT_TRUE(params_equal(sa->shared->params, old->params));
  EXPECT_EQ(sa->shared->params->capacity, 10);
  EXPECT_EQ(sb->shared, old);
  EXPECT_EQ(tb_open_cursors(), 2);
}

// A SELECT's parameter rows are its own (heap buffers beside its result columns) and hold its last
// EXEC's values, which a revival runs again: a clone onto the session's new connection takes them
// from the statement it replaces, which goes.
TEST_F(SessionsTest, ACloneKeepsTheParameterRowsOfTheLastExec) {
  constexpr char kSelect[] = "SELECT ID FROM T WHERE ID > ?";
  HSOPEN* a = open("WRITER");
  HSOPEN* b = open("WRITER", "DB1", "u", "p", 8);
  ASSERT_EQ(a->connection, b->connection);
  // Two parameter rows and four result rows; rows 0 and 1 get the values 40 and 41 with indicator
  // 0.
  HSPREP* st = prepare(a, kSelect, params({{SVDA_LONG_ANALOG, 4}}), 2, params({{SVDA_LONG_ANALOG, 4}}), 4);
  SVDA* p = st->shared->params;
  for (int32_t row = 0; row < 2; ++row) {
    const int32_t value = 40 + row;
    std::memcpy(svda_value_at(p->var[0], row), &value, sizeof value);
    svda_ind_set(p, p->var[0], row, 0);
  }
  p->rows = 2;  // as its EXEC of two rows left it
  // The session moves to a connection of its own while the cursor stays open on the shared one.
  PREPSQL* old = st->shared;
  SVSESS* shared_connection = a->connection;
  // Detaching a and clearing its connection, with b's user changed, forces a fresh connection on
  // revival while the old cursor stays open on the shared one.
  session_detach_connection(shared_connection, a);
  a->connection = nullptr;
  std::snprintf(b->user, sizeof b->user, "%s", "other");
  st->state = HS_STATE_IDLE;

  ASSERT_EQ(stmt_revive(st, FNC_HS_FTCH), 0);
  ASSERT_NE(st->shared, old);
  EXPECT_NE(a->connection, shared_connection);
  SVSTMT* cursor = st->shared->cursor;
  ASSERT_EQ(cursor->session, a->connection);
  ASSERT_EQ(cursor->params->rows, 2);
  EXPECT_FALSE(sv_pool_owns(cursor->params->var[0].data));
  // The clone's own heap rows still hold 40 and 41, so one exec runs twice, once per row, in
  // order.
  ASSERT_EQ(sv_exec(cursor), 0) << sv_last_error;
  ASSERT_EQ(tb_executed().size(), 2u);
  EXPECT_EQ(tb_executed()[0].values, (tb_row{int64_t{40}}));
  EXPECT_EQ(tb_executed()[1].values, (tb_row{int64_t{41}}));
}

}  // namespace
