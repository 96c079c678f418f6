// The session, transaction, describe, serial-number and close handlers, served from the historian's
// mailbox on a private kernel to a client task, over the test back-end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/aliases/alias_control.h"
#include "core/aliases/alias_reconnect.h"
#include "core/aliases/aliases.h"
#include "core/aliases/ini_settings.h"
#include "core/backend/row_pool.h"
#include "core/backend/svda.h"
#include "core/base/task_state.h"
#include "core/base/trigger_table.h"
#include "core/handlers/close_handlers.h"
#include "core/handlers/describe_attributes.h"
#include "core/handlers/open_handler.h"
#include "core/handlers/order_directions.h"
#include "core/handlers/request_handlers.h"
#include "core/protocol/client_handles.h"
#include "core/protocol/wire_bytes.h"
#include "core/sessions/sessions.h"
#include "core/sessions/statements.h"
#include "lib/ct_archive.h"
#include "lib/hs_names.h"
#include "lib/msgcat.h"
#include "lib/statement_kind.h"
#include "tests/core/alias_fixture.h"
#include "tests/core/mailbox_fixture.h"
#include "tests/core/test_backend.h"

namespace {

// One column of a reply descriptor as a client reads it.
struct reply_column {
  // Kept in the order the columns arrive: type, width, class, SQL length, name. sql_class is
  // signed, converted from the unsigned 16-bit word read off the wire, so tests can compare it
  // with a class value plus 256 times a high byte.
  uint16_t type, width;
  int16_t sql_class;
  uint16_t sql_len;
  std::string name;
};
using reply_descriptor = std::vector<reply_column>;

// Reads a 16-bit column count, then four 16-bit words and a text for each column, returning false
// at the first short read with out partly filled. A count of 0 yields an empty descriptor and
// true, so two empty descriptors take four bytes.
bool read_descriptor(le_reader& in, reply_descriptor* out) {
  uint16_t n = 0;
  if (!in.u16(n)) return false;
  out->clear();
  for (uint16_t i = 0; i < n; ++i) {
    reply_column c;
    uint16_t cls = 0;
    std::string_view name;
    if (!in.u16(c.type) || !in.u16(c.width) || !in.u16(cls) || !in.u16(c.sql_len) || !in.text(name)) return false;
    c.sql_class = static_cast<int16_t>(cls);
    c.name = name;
    out->push_back(c);
  }
  return true;
}

// Builds a close request for the handle with "done" in text[0]; the tests check only the reply's
// status and that it carries no data.
hs_request req_close(uint32_t handle) {
  hs_request r;
  r.code = FNC_HS_CLOS;
  r.handle = handle;
  r.text[0] = "done";
  return r;
}

// These handlers' sessions have no alias: a re-open connects the session again as it stands.
int reopen_without_alias(HSOPEN* session) {
  // Connects with the session's own alias_name as the database and its own client name, with flag
  // 0, and hands session_connect's result back to the hook.
  connect_params p;
  p.database = session->alias_name;
  p.client_name = session->client_name;
  return session_connect(session, p, 0);
}

class Handlers : public MailboxTest {
 protected:
  // SetUp installs hooks so that a released handle frees its record through handle_release_record
  // and an idle session reconnects through reopen_without_alias. TearDown closes every session
  // while the hooks are still set, checks that no back-end session or cursor stays open, and only
  // then clears the hooks.
  void SetUp() override {
    MailboxTest::SetUp();
    tb_reset();
    session_hooks hooks{};
    hooks.handle_release = [](uint32_t, const void* record) { handle_release_record(record); };
    hooks.reopen = reopen_without_alias;
    sessions_set_hooks(hooks);
  }
  void TearDown() override {
    sessions_close_all();
    EXPECT_EQ(tb_open_sessions(), 0);
    EXPECT_EQ(tb_open_cursors(), 0);
    sessions_set_hooks(session_hooks{});
    sv_pool_release();
    MailboxTest::TearDown();
  }

  // A listed session with a connection and a client handle, as a client OPEN leaves it.
  uint32_t session(const char* client = "CLIENT1", const char* name = "S1") {
    // The request carries user, password, database, client name, session name, the packed client
    // and historian mailbox refs, and client1. The record is then connected, listed and given a
    // handle in that order, and the handle is stored back into it and returned.
    session_request r{"u", "p", "DB1", client, name, vk_ref_pack(CLIENT1_MBX), vk_ref_pack(HIST_MBX), client1};
    HSOPEN* s = session_new(r, nullptr);
    connect_params p;
    p.database = "DB1";
    EXPECT_EQ(session_connect(s, p, 0), 0);
    session_list_add(s);
    s->handle = handle_alloc(s);
    return s->handle;
  }
  // Resolves a handle to its session record, ignoring the key. Once a close has released the
  // handle the result is null, which the close tests rely on.
  static HSOPEN* record(uint32_t handle) {
    const char* key = nullptr;
    return static_cast<HSOPEN*>(handle_lookup(handle, &key));
  }

  // Sends the request and takes its one reply.
  hs_reply call(const hs_request& request) {
    // Each call gets a fresh id, so the id check ties the reply to this request. Finding no
    // message waiting afterwards shows that no second reply was queued.
    put_request(client1, CLIENT1_MBX, ++id_, request);
    serve();
    hs_reply reply;
    EXPECT_TRUE(take_reply(client1, CLIENT1_MBX, &reply)) << "no reply to code " << request.code;
    EXPECT_EQ(reply.id, id_);
    EXPECT_EQ(waiting(CLIENT1_MBX), 0) << "more than one reply";
    return reply;
  }
  static hs_request req(int code, uint32_t handle, std::string t0 = "", std::string t1 = "") {
    hs_request r;
    r.code = code;
    r.handle = handle;
    r.text[0] = std::move(t0);
    r.text[1] = std::move(t1);
    return r;
  }
  // A reader over the reply body starting at offset r.data, which is the bytes after the reply
  // head. A body size equal to r.data means the reply has no data.
  static le_reader data(const hs_reply& r) { return le_reader(r.body.data() + r.data, r.body.size() - r.data); }

  uint32_t id_ = 100;
};

// Three columns shared by the describe tests. Each message width is one more than its SQL length:
// 21 for 20 and 41 for 40.
const std::vector<tb_column> kColumns = {{SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 20, "TAGNAME"},
                                         {SVDA_FLOAT, 8, SVDA_CLASS_NUMBER, 12, "VALUE"},
                                         {SVDA_MESSAGE, 41, SVDA_CLASS_CHARACTER, 40, "DESCRIPTION"}};

// --- Transactions ------------------------------------------------------------------------------

TEST_F(Handlers, CommitAndRollbackAnswerTheBackEndsResult) {
  const uint32_t h = session();
  // Maps back-end code -803 to HSDUPLICATE. The code -5 has no mapping and arrives as HSDBERROR,
  // as the last case expects.
  tb_set_status(-803, HSDUPLICATE);
  struct {
    int code;
    const char* operation;
    int32_t failure;
    int status;
  } cases[] = {{FNC_HS_COMM, "sv_commit", 0, HS_SUCCN},
               {FNC_HS_ROLL, "sv_rollback", 0, HS_SUCCN},
               {FNC_HS_COMM, "sv_commit", -803, HSDUPLICATE},
               {FNC_HS_ROLL, "sv_rollback", -5, HSDBERROR}};
  // A failure is armed only for nonzero cases. Each call must reach its operation exactly once,
  // carry the back-end's code as db_error (0 on success) and answer no data.
  for (const auto& c : cases) {
    if (c.failure) tb_fail_next(c.operation, c.failure);
    const int before = tb_count(c.operation);
    hs_reply r = call(req(c.code, h));
    EXPECT_EQ(r.status, c.status) << c.operation << " " << c.failure;
    EXPECT_EQ(r.head.db_error, c.failure);
    EXPECT_EQ(r.body.size(), r.data) << "no data";
    EXPECT_EQ(tb_count(c.operation), before + 1);
    if (c.failure) {
      EXPECT_NE(r.head.text.find("test back-end error"), std::string::npos) << r.head.text;
    }
  }
}

TEST_F(Handlers, CommitAfterAnIdleCloseOpensTheConnectionAgainFirst) {
  const uint32_t h = session();
  // An idle close drops the back-end connection but keeps the record and handle, so the COMM that
  // follows reconnects first. That makes two sv_open calls in all, leaves one open session, and
  // puts the record back in the open state.
  EXPECT_EQ(hist_close_session(0, record(h), HS_STATE_IDLE), 0);
  EXPECT_EQ(waiting(CLIENT1_MBX), 0) << "an internal close sends nothing";
  EXPECT_EQ(tb_open_sessions(), 0);
  hs_reply r = call(req(FNC_HS_COMM, h));
  EXPECT_EQ(r.status, HS_SUCCN);
  EXPECT_EQ(tb_count("sv_open"), 2);
  EXPECT_EQ(tb_open_sessions(), 1);
  EXPECT_EQ(record(h)->state, HS_STATE_OPEN);
}

// --- Describe ----------------------------------------------------------------------------------

TEST_F(Handlers, DescribeAndUniqueIndexAnswerDescriptors) {
  // TAGLOG's unique key is its first column. NOKEY has none, so UNIQ on it answers HSENDOFFETCH
  // with TB_NO_ROWS.
  tb_add_table("TAGLOG", kColumns, {kColumns[0]});
  tb_add_table("NOKEY", kColumns);
  const uint32_t h = session();
  hs_reply r = call(req(FNC_HS_DESC, h, "TAGLOG"));
  EXPECT_EQ(r.status, HS_SUCCY);
  le_reader in = data(r);
  reply_descriptor d;
  ASSERT_TRUE(read_descriptor(in, &d));
  // Nothing follows the descriptor in the reply.
  EXPECT_EQ(in.left(), 0u);
  ASSERT_EQ(d.size(), 3u);
  for (size_t i = 0; i < d.size(); ++i) {
    EXPECT_EQ(d[i].name, kColumns[i].name);
    EXPECT_EQ(d[i].type, kColumns[i].type);
    EXPECT_EQ(d[i].width, kColumns[i].width);
    EXPECT_EQ(d[i].sql_class, kColumns[i].sql_class) << "other clients get the plain class";
    EXPECT_EQ(d[i].sql_len, kColumns[i].sql_len);
  }
  r = call(req(FNC_HS_UNIQ, h, "TAGLOG"));
  EXPECT_EQ(r.status, HS_SUCCY);
  in = data(r);
  ASSERT_TRUE(read_descriptor(in, &d));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].name, "TAGNAME");

  struct {
    int code;
    const char* table;
    int status;
    int32_t error;
  } failures[] = {{FNC_HS_DESC, "MISSING", HSNOTABLE, TB_NO_TABLE},
                  {FNC_HS_UNIQ, "MISSING", HSNOTABLE, TB_NO_TABLE},
                  {FNC_HS_UNIQ, "NOKEY", HSENDOFFETCH, TB_NO_ROWS}};
  // Each failure carries the back-end's code as db_error and no descriptor.
  for (const auto& f : failures) {
    r = call(req(f.code, h, f.table));
    EXPECT_EQ(r.status, f.status) << f.table;
    EXPECT_EQ(r.head.db_error, f.error);
    EXPECT_EQ(r.body.size(), r.data) << "no descriptor after a failure";
  }
}

TEST(DescribeAttributes, SqlClientsGetDirectionAndNullableInTheHighByte) {
  // adjust_describe_attributes folds direction and nullability into the high byte of each class
  // word, copies that byte into direction, and reduces nullable to 0 or 1. A nonzero nullable adds
  // 16, so the second case's nullable 7 gives high byte 17 with the output direction and nullable
  // 1; a zero nullable adds nothing.
  svda_ptr d(svda_new(3));
  ASSERT_TRUE(d);
  struct {
    int16_t cls, direction, nullable;
    int16_t want_class, want_direction, want_nullable;
  } cases[] = {{SVDA_CLASS_CHARACTER, SVDA_DIR_OUTPUT, 0, 50 + 256 * 1, 1, 0},
               {SVDA_CLASS_NUMBER, SVDA_DIR_OUTPUT, 7, 51 + 256 * 17, 17, 1},
               {SVDA_CLASS_DATE, SVDA_DIR_INPUT, 1, 52 + 256 * 18, 18, 1}};
  for (int i = 0; i < 3; ++i) {
    d->var[i].sql_class = cases[i].cls;
    d->var[i].direction = cases[i].direction;
    d->var[i].nullable = cases[i].nullable;
  }
  adjust_describe_attributes(d.get());
  // A null descriptor is accepted and leaves d unchanged.
  adjust_describe_attributes(nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d->var[i].sql_class, cases[i].want_class) << i;
    EXPECT_EQ(d->var[i].direction, cases[i].want_direction) << i;
    EXPECT_EQ(d->var[i].nullable, cases[i].want_nullable) << i;
  }
}

// --- ORDER directions and the ini truth test ---------------------------------------------------

class OrderDirections : public ::testing::Test {
 protected:
  // Sections of a settings file written for the test: one that asks, one that does not.
  void SetUp() override {
    // A per-process directory under the test temp dir holds the settings file. VQAPP points there
    // so that ini_load finds the file, and TearDown restores VQAPP and removes the directory.
    dir_ = ::testing::TempDir() + "order_dirs_" + std::to_string(::getpid());
    std::string cmd = "mkdir -p " + dir_;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::FILE* f = std::fopen((dir_ + "/" + INI_FILE_NAME).c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Three sections: ON asks with TRUE, OFF says 0, and NONE lacks the key altogether.
    std::fputs("[ON]\nSQLDescRequired=TRUE\n[OFF]\nSQLDescRequired=0\n[NONE]\nFatalErrorCodes=1\n", f);
    std::fclose(f);
    saved_app_ = std::getenv("VQAPP") ? std::getenv("VQAPP") : "";
    setenv("VQAPP", dir_.c_str(), 1);
    ASSERT_EQ(ini_load(INI_FILE_NAME), 0);
  }
  void TearDown() override {
    ini_free();
    setenv("VQAPP", saved_app_.c_str(), 1);
    std::string cmd = "rm -rf " + dir_;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string dir_, saved_app_;
};

TEST_F(OrderDirections, OnlyWholeDirectionWordsAfterOrderAreCut) {
  // Each direction word after ORDER is replaced in place by its short form, padded with spaces to
  // its old length. DESCENDING (10 letters) becomes DESC plus six spaces, keeping the text's
  // length and every later offset. Case is kept, and these stay unchanged: words inside longer
  // names, words before ORDER, REORDER, the UPDATE text, and sections that do not ask or are
  // absent.
  struct {
    const char* section;
    const char* text;
    const char* want;
  } cases[] = {
      {"ON", "SELECT A FROM T ORDER BY A DESCENDING", "SELECT A FROM T ORDER BY A DESC      "},
      {"ON", "  select a from t order by a ascending, b Descending",
       "  select a from t order by a asc      , b Desc      "},
      {"ON", "SELECT DESCRIPTION FROM T ORDER BY DESCRIPTION DESC, ASCII_CODE ASC",
       "SELECT DESCRIPTION FROM T ORDER BY DESCRIPTION DESC, ASCII_CODE ASC"},
      {"ON", "SELECT A FROM T ORDER BY DESCENDING_NO ASCENDING",
       "SELECT A FROM T ORDER BY DESCENDING_NO ASC      "},
      // Before ORDER nothing changes; without the whole word ORDER nothing at all.
      {"ON", "SELECT ASCENDING FROM T ORDER BY X", "SELECT ASCENDING FROM T ORDER BY X"},
      {"ON", "SELECT A FROM REORDER WHERE B = 'DESCENDING'", "SELECT A FROM REORDER WHERE B = 'DESCENDING'"},
      {"ON", "UPDATE T SET A = 1 ORDER BY A DESCENDING", "UPDATE T SET A = 1 ORDER BY A DESCENDING"},
      {"OFF", "SELECT A FROM T ORDER BY A DESCENDING", "SELECT A FROM T ORDER BY A DESCENDING"},
      {"NONE", "SELECT A FROM T ORDER BY A DESCENDING", "SELECT A FROM T ORDER BY A DESCENDING"},
      {nullptr, "SELECT A FROM T ORDER BY A DESCENDING", "SELECT A FROM T ORDER BY A DESCENDING"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    const ini_section* section = c.section ? ini_find_section(c.section) : nullptr;
    // The function edits the buffer and returns the same pointer.
    EXPECT_EQ(strip_order_directions(section, text.data()), text.data());
    EXPECT_EQ(text, c.want) << (c.section ? c.section : "(none)") << ": " << c.text;
  }
}

TEST(IniIsTrue, OneCharacterAndWordForms) {
  // ini_is_true accepts only "1", "T" in either case, and "TRUE" in any case. Null, empty, "Y",
  // "yes", "11" and "TRUE " with a trailing space are all false.
  struct {
    const char* value;
    int want;
  } cases[] = {{nullptr, 0}, {"", 0},     {"1", 1},     {"T", 1},    {"t", 1},     {"0", 0}, {"Y", 0},
               {"TRUE", 1},  {"tRuE", 1}, {"TRUE ", 0}, {"FALSE", 0}, {"11", 0}, {"yes", 0}};
  for (const auto& c : cases) EXPECT_EQ(ini_is_true(c.value), c.want) << (c.value ? c.value : "(none)");
}

// --- Serial numbers and MAXR -------------------------------------------------------------------

TEST_F(Handlers, SerialNumbersAreSetReadAndAdvanced) {
  const uint32_t h = session();
  // SUID sets the ORDER_NO counter of ORDERS to 1000 with count 5. RDID then reads it unchanged,
  // each NXID advances it by 5 and returns the new number (1005, then 1010), and a later RDID sees
  // 1010.
  hs_request suid = req(FNC_HS_SUID, h, "ORDERS", "ORDER_NO");
  suid.value = 1000;
  suid.count = 5;
  hs_reply r = call(suid);
  EXPECT_EQ(r.status, HS_SUCCN);
  EXPECT_EQ(r.body.size(), r.data);
  struct {
    int code;
    const char* key;
    int status;
    uint32_t value;
  } cases[] = {{FNC_HS_RDID, "ORDER_NO", HS_SUCCY, 1000},
               {FNC_HS_NXID, "ORDER_NO", HS_SUCCY, 1005},
               {FNC_HS_NXID, "ORDER_NO", HS_SUCCY, 1010},
               {FNC_HS_RDID, "ORDER_NO", HS_SUCCY, 1010},
               // A key never set up: the back-end's status, and still the four bytes of a value.
               {FNC_HS_NXID, "MISSING", HSENDOFFETCH, 0},
               {FNC_HS_RDID, "MISSING", HSENDOFFETCH, 0}};
  for (const auto& c : cases) {
    r = call(req(c.code, h, "ORDERS", c.key));
    EXPECT_EQ(r.status, c.status) << c.code << " " << c.key;
    // Preset to 99, so a decoded 0 for a missing key shows that the decoder wrote the value.
    uint32_t value = 99;
    EXPECT_TRUE(hs_decode_value_reply(r, &value));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(r.body.size() - r.data, 4u);
  }
}

TEST_F(Handlers, MaxrecReachesTheBackEndUpperCased) {
  const uint32_t h = session();
  // Leading spaces are dropped and the name is upper-cased, so "  plant_Log" reaches the back-end
  // as PLANT_LOG with 5000.
  hs_request maxr = req(FNC_HS_MAXR, h, "  plant_Log");
  maxr.value = 5000;
  hs_reply r = call(maxr);
  EXPECT_EQ(r.status, HS_SUCCN);
  EXPECT_EQ(tb_calls().back(), "sv_set_maxrec PLANT_LOG 5000");
  // The same request, with the back-end reporting no table, answers HSNOTABLE.
  tb_fail_next("sv_set_maxrec", TB_NO_TABLE);
  r = call(maxr);
  EXPECT_EQ(r.status, HSNOTABLE);
}

// --- Closing -----------------------------------------------------------------------------------

TEST_F(Handlers, CloseFreesTheSessionWithItsStatementsAndHandles) {
  const uint32_t h = session();
  // A second session for the same client under another name shows that closing one session leaves
  // the other.
  const uint32_t other = session("CLIENT1", "S2");
  HSOPEN* s = record(h);
  tb_add_statement({"SELECT A FROM T", {}, {kColumns[0]}, {}, 0, {}});
  HSPREP* p = stmt_new();
  SVDA* results = svda_new(1);
  results->var[0].type = SVDA_MESSAGE;
  results->var[0].width = 21;
  // The statement is prepared on the first session with one result column, which opens a back-end
  // cursor that closing the session must free.
  ASSERT_EQ(stmt_prepare(s, p, "SELECT A FROM T", "SELECT A FROM T", STATEMENT_SQL, nullptr, 0, results, 4), 0);
  // Registered as a handle so the later lookup can show that the close released it.
  const uint32_t statement_handle = p->handle = handle_alloc(p);
  EXPECT_EQ(tb_open_cursors(), 1);

  hs_reply r = call(req(FNC_HS_CLOS, h, "bye"));
  EXPECT_EQ(r.status, HS_SUCCN);
  EXPECT_EQ(r.body.size(), r.data) << "CLOS answers no data";
  EXPECT_EQ(tb_open_cursors(), 0);
  EXPECT_EQ(tb_open_sessions(), 1) << "the other session keeps its connection";
  EXPECT_EQ(record(h), nullptr);
  const char* key = nullptr;
  EXPECT_EQ(handle_lookup(statement_handle, &key), nullptr) << "the statement's handle goes with it";
  // A request on the closed session's handle is refused as HSINVOPEN.
  r = call(req(FNC_HS_COMM, h));
  EXPECT_EQ(r.status, HSINVOPEN);
  EXPECT_NE(record(other), nullptr);
}

TEST_F(Handlers, CloseStatementFreesItsCursorAndHandle) {
  const uint32_t h = session();
  HSOPEN* s = record(h);
  HSPREP* p = stmt_new();
  // A DELETE with one long-analog parameter and no result columns.
  SVDA* params = svda_new(1);
  params->var[0].type = SVDA_LONG_ANALOG;
  params->var[0].width = 4;
  ASSERT_EQ(stmt_prepare(s, p, "DELETE FROM T WHERE A = ?", "DELETE FROM T WHERE A = ?", STATEMENT_SQL, params, 1,
                         nullptr, 0),
            0);
  p->handle = handle_alloc(p);
  hs_request clst;
  // CLST carries only the statement handle.
  clst.code = FNC_HS_CLST;
  clst.handle = p->handle;
  hs_reply r = call(clst);
  EXPECT_EQ(r.status, HS_SUCCN);
  EXPECT_EQ(tb_open_cursors(), 0);
  // The statement is gone from both the session's list and the shared statement list.
  EXPECT_EQ(s->statements, nullptr);
  EXPECT_EQ(shared_stmt_list(), nullptr);
  r = call(clst);
  EXPECT_EQ(r.status, HSINVSTMT) << "its handle is refused afterwards";
  EXPECT_NE(record(h)->connection, nullptr) << "the session stays open";
}

}  // namespace

// --- OPEN and DSQL on aliases loaded from a task archive -----------------------------------------

namespace {

// Two more tags for the task's own status and message, declared in configure_kernel beside the
// alias tags.
constexpr vk_ref TASK_STATUS{1, 40};
constexpr vk_ref TASK_MESSAGE{3, 40};
// The task's program descriptor. Its first name, XBS_ARCV, is the settings section that SetUp
// writes and that an opened alias takes.
const hist_program kProgram{"XBS_ARCV", "historian", "xb"};

class OpenTest : public MailboxTest {
 protected:
  // Declares the five tags the tests read and write, each with capacity 120: the alias's control,
  // status and message tags, and the task's status and message tags.
  void configure_kernel(vk_config& c) override {
    auto tag = [&](vk_ref ref, int16_t type) {
      vk_tag_config t;
      t.ref = ref;
      t.type = type;
      t.capacity = 120;
      c.tags.push_back(t);
    };
    tag(CONTROL_A, VK_DIGITAL);
    tag(STATUS_A, VK_ANALOG);
    tag(MESSAGE_A, VK_MESSAGE);
    tag(TASK_STATUS, VK_ANALOG);
    tag(TASK_MESSAGE, VK_MESSAGE);
  }
  void SetUp() override {
    MailboxTest::SetUp();
    // The back-end, aliases, settings and OPEN's remembered settings are reset first, and the task
    // state, VQAPP, VQROOT and the message catalogue are saved for TearDown. The settings file is
    // written and the session hooks are installed before the alias archive loads. In that archive,
    // PLANT has control, status and message tags and OFFICE has none.
    tb_reset();
    aliases_reset();
    ini_free();
    hist_open_forget_ini();
    saved_task_ = hist_task();
    hist_task().program = &kProgram;
    hist_task().status_tag = TASK_STATUS;
    hist_task().message_tag = TASK_MESSAGE;
    saved_app_ = std::getenv("VQAPP") ? std::getenv("VQAPP") : "";
    saved_root_ = std::getenv("VQROOT") ? std::getenv("VQROOT") : "";
    setenv("VQAPP", scratch.dir().c_str(), 1);
    // The shipped texts, in a catalogue of this test's own.
    setenv("VQROOT", VQ_SOURCE_DIR, 1);
    saved_catalogue_ = msgcat_current();
    msgcat_set_current(nullptr);
    ASSERT_GT(msgcat_load("vqrthist"), 0);
    write_ini("[XBS_ARCV]\nSQLDescRequired=TRUE\n");
    aliases_install_session_hooks(hist_reopen_session);
    ASSERT_EQ(load_alias_archive(scratch,
                                 {alias_row_fields{"PLANT", "db/plant", CONTROL_A, STATUS_A, MESSAGE_A},
                                  alias_row_fields{"OFFICE", "db/office"}},
                                 ALIAS_ROW_BYTES),
              0);
    // The control tag's entry went in front of the mailbox's.
    for (int i = 0; i < triggers().count; ++i)
      if (triggers().refs[i] == HIST_MBX) mailbox_entry = i;
    // PLANT's record, used for checks on its state, session count and settings section.
    plant_ = alias_find("PLANT");
    ASSERT_NE(plant_, nullptr);
  }
  void TearDown() override {
    // Sessions close first, then SetUp is undone: hooks cleared, aliases and settings reset, task
    // state and environment restored, and this test's catalogue freed before the saved one is made
    // current again.
    sessions_close_all();
    EXPECT_EQ(tb_open_sessions(), 0);
    sessions_set_hooks(session_hooks{});
    aliases_reset();
    ini_free();
    hist_open_forget_ini();
    hist_task().program = saved_task_.program;
    hist_task().status_tag = saved_task_.status_tag;
    hist_task().message_tag = saved_task_.message_tag;
    setenv("VQAPP", saved_app_.c_str(), 1);
    setenv("VQROOT", saved_root_.c_str(), 1);
    msgcat_free(msgcat_current());
    msgcat_set_current(saved_catalogue_);
    sv_pool_release();
    MailboxTest::TearDown();
  }

  // Writes the settings file into the scratch directory that VQAPP names.
  void write_ini(const std::string& text) { scratch.write(INI_FILE_NAME, std::vector<uint8_t>(text.begin(), text.end())); }
  // Unlike Handlers::call, this does not compare the reply id.
  hs_reply call(const hs_request& request) {
    put_request(client1, CLIENT1_MBX, ++id_, request);
    serve();
    hs_reply reply;
    EXPECT_TRUE(take_reply(client1, CLIENT1_MBX, &reply)) << "no reply to code " << request.code;
    EXPECT_EQ(waiting(CLIENT1_MBX), 0) << "more than one reply";
    return reply;
  }
  // OPEN's five texts are user, password, alias, client name and session name.
  hs_reply open(const char* alias, const char* client = "CLIENT1", const char* name = "S1") {
    hs_request r;
    r.code = FNC_HS_OPEN;
    r.text[0] = "user";
    r.text[1] = "secret";
    r.text[2] = alias;
    r.text[3] = client;
    r.text[4] = name;
    return call(r);
  }
  // Opens, expects HS_SUCCY, and returns the handle from the reply; the server kind is decoded and
  // dropped.
  uint32_t opened(const char* alias, const char* client = "CLIENT1", const char* name = "S1") {
    hs_reply r = open(alias, client, name);
    EXPECT_EQ(r.status, HS_SUCCY) << r.head.text;
    uint32_t handle = 0;
    uint16_t kind = 0;
    EXPECT_TRUE(hs_decode_handle_reply(r, &handle, &kind));
    return handle;
  }
  // Reads one kernel tag and returns it as a 16-bit number.
  int16_t number(vk_ref ref) {
    vk_value v;
    EXPECT_EQ(vk_read(hist, &ref, 1, &v), 0);
    return v.i16;
  }
  std::string text(vk_ref ref) {
    // One byte of the buffer is held back from the capacity, and the string is cut to the length
    // read.
    char buffer[256] = {};
    vk_value v;
    v.text = buffer;
    v.capacity = sizeof buffer - 1;
    EXPECT_EQ(vk_read(hist, &ref, 1, &v), 0);
    return std::string(buffer, v.length);
  }
  void set_text(vk_ref ref, const char* value) {
    vk_value v = vk_text_value(value);
    ASSERT_EQ(vk_write(hist, &ref, 1, &v), 0);
  }

  ct_scratch scratch;
  DBALIAS* plant_ = nullptr;
  hist_task_state saved_task_;
  std::string saved_app_, saved_root_;
  msgcat* saved_catalogue_ = nullptr;
  uint32_t id_ = 500;
};

TEST_F(OpenTest, OpenAnswersHandleAndServerKindAndCloseFreesTheSession) {
  // The server kind set here travels in OPEN's reply beside the handle, making six data bytes in
  // all, as checked below.
  tb_set_server_kind(0x13);
  EXPECT_EQ(number(STATUS_A), 0);
  // The alias is named in lower case and is still found as PLANT.
  hs_reply r = open("plant");
  EXPECT_EQ(r.status, HS_SUCCY);
  EXPECT_EQ(r.head.text, "");
  uint32_t handle = 0;
  uint16_t kind = 0;
  ASSERT_TRUE(hs_decode_handle_reply(r, &handle, &kind));
  EXPECT_EQ(r.body.size() - r.data, 6u);
  EXPECT_EQ(kind, 0x13);
  const char* key = nullptr;
  auto* session = static_cast<HSOPEN*>(handle_lookup(handle, &key));
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->alias, plant_);
  EXPECT_STREQ(session->client_name, "CLIENT1");
  EXPECT_EQ(session->handle, handle);
  EXPECT_EQ(tb_calls()[0], "sv_open db/plant");
  EXPECT_EQ(plant_->state, DBACTIVE);
  // Activation sets PLANT's status tag to 10. Closing its last session sets the tag back to 0 and
  // makes the alias inactive.
  EXPECT_EQ(number(STATUS_A), 10);
  EXPECT_EQ(plant_->ini, ini_find_section("XBS_ARCV")) << "the alias takes the task's section";

  r = call(req_close(handle));
  EXPECT_EQ(r.status, HS_SUCCN);
  EXPECT_EQ(r.body.size(), r.data);
  EXPECT_EQ(tb_open_sessions(), 0);
  EXPECT_EQ(session_list(), nullptr);
  EXPECT_EQ(plant_->state, DBINACTIVE) << "its last session went";
  EXPECT_EQ(number(STATUS_A), 0);
  hs_request comm;
  comm.code = FNC_HS_COMM;
  comm.handle = handle;
  EXPECT_EQ(call(comm).status, HSINVOPEN);
}

TEST_F(OpenTest, RefusedOpensAnswerWithTheirTextsAndKeepNoSession) {
  struct {
    const char* what;
    const char* alias;
    void (*prepare)(DBALIAS* plant);
    int status;
    int32_t error;
    const char* text;
  } cases[] = {
      {"unknown alias", "NOPE", [](DBALIAS*) {}, HSNOMATCH, 0, "No database alias NOPE (client CLIENT1)"},
      {"disabled alias", "PLANT", [](DBALIAS* a) { ASSERT_EQ(alias_set_enabled(a, ALIAS_DISABLED), 0); },
       HSDISABLED, 0, "Database alias PLANT is disabled"},
      {"connection refused", "PLANT",
       [](DBALIAS* a) {
         ASSERT_EQ(alias_set_enabled(a, ALIAS_ENABLED), 0);
         tb_fail_next("sv_open", -77);
       },
       HSDBERROR, -77, "test back-end error -77"},
  };
  // The cases share PLANT in order. The second disables it and the third enables it again before
  // arming the open failure, so the alias's state carries over from case to case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare(plant_);
    hs_reply r = open(c.alias);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.head.db_error, c.error);
    EXPECT_NE(r.head.text.find(c.text), std::string::npos) << r.head.text;
    EXPECT_EQ(r.body.size(), r.data) << "no handle";
    EXPECT_EQ(session_list(), nullptr);
    EXPECT_EQ(tb_open_sessions(), 0);
    EXPECT_EQ(plant_->sessions, 0u);
  }
  // The refused connection left the alias fatal, its status tag and message tag telling why.
  EXPECT_EQ(plant_->state, DBFATALERROR);
  // After the refused connection, the status tag reads 110 and the message tag holds the
  // back-end's code.
  EXPECT_EQ(number(STATUS_A), 110);
  EXPECT_NE(text(MESSAGE_A).find("-77"), std::string::npos) << text(MESSAGE_A);
  // The next OPEN connects again and the alias is active.
  opened("PLANT");
  EXPECT_EQ(plant_->state, DBACTIVE);
  EXPECT_EQ(number(STATUS_A), 10);
}

TEST_F(OpenTest, SecondOpenOfTheSameSessionReplacesTheFirst) {
  // With the same client and session name, the second OPEN replaces the first. The first handle is
  // released, and one back-end session and one alias session remain.
  const uint32_t first = opened("PLANT");
  const uint32_t second = opened("PLANT");
  EXPECT_NE(first, second);
  const char* key = nullptr;
  EXPECT_EQ(handle_lookup(first, &key), nullptr);
  EXPECT_NE(handle_lookup(second, &key), nullptr);
  EXPECT_EQ(tb_open_sessions(), 1);
  EXPECT_EQ(plant_->sessions, 1u);
  opened("PLANT", "CLIENT1", "S2");
  EXPECT_EQ(tb_open_sessions(), 2) << "another session name is another session";
}

TEST_F(OpenTest, SettingsFileProblemsAreReportedAndTheSessionRunsWithoutASection) {
  struct {
    const char* ini;  // null: no file
    const char* report;
    bool every_open;
  } cases[] = {{nullptr, "Settings file vidud.ini not found", false},
               {"[OTHER]\nSQLDescRequired=TRUE\n", "Section XBS_ARCV not found in vidud.ini", true}};
  // A missing file is reported on the first OPEN only, while a file lacking the task's section is
  // reported on every OPEN. Either way, the task status reads 2 and PLANT runs with no section.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    ini_free();
    hist_open_forget_ini();
    // The settings and OPEN's remembered settings are dropped and the file is removed, so each
    // case starts as if the file had never been read.
    std::filesystem::remove(scratch.path(INI_FILE_NAME));
    if (c.ini) write_ini(c.ini);
    const uint32_t h = opened("PLANT");
    EXPECT_EQ(text(TASK_MESSAGE), c.report);
    EXPECT_EQ(number(TASK_STATUS), 2);
    EXPECT_EQ(plant_->ini, nullptr);
    set_text(TASK_MESSAGE, "-");
    opened("OFFICE");
    EXPECT_EQ(text(TASK_MESSAGE), c.every_open ? c.report : "-");
    // The file is read once per run: a file that appears later is not looked at.
    write_ini("[XBS_ARCV]\nSQLDescRequired=TRUE\n");
    set_text(TASK_MESSAGE, "-");
    opened("PLANT", "CLIENT1", "S3");
    EXPECT_EQ(text(TASK_MESSAGE), c.every_open ? c.report : "-");
    EXPECT_EQ(plant_->ini, nullptr);
    EXPECT_EQ(call(req_close(h)).status, HS_SUCCN);
    // Every session closes and the message tag is emptied, so the next case starts with no
    // sessions and an empty message.
    sessions_close_all();
    set_text(TASK_MESSAGE, "");
  }
}

TEST_F(OpenTest, IdleClosedSessionIsOpenedAgainBeforeItsNextRequest) {
  const uint32_t h = opened("PLANT");
  const char* key = nullptr;
  auto* session = static_cast<HSOPEN*>(handle_lookup(h, &key));
  // The idle close keeps the record, and the COMM reconnects first, making two sv_open calls.
  ASSERT_EQ(hist_close_session(0, session, HS_STATE_IDLE), 0);
  EXPECT_EQ(session->connection, nullptr);
  EXPECT_EQ(tb_open_sessions(), 0);
  hs_request comm;
  comm.code = FNC_HS_COMM;
  comm.handle = h;
  EXPECT_EQ(call(comm).status, HS_SUCCN);
  EXPECT_EQ(tb_count("sv_open"), 2);
  EXPECT_NE(session->connection, nullptr);

  // A re-open that fails answers the request with the back-end's error, once, and keeps the record.
  ASSERT_EQ(hist_close_session(0, session, HS_STATE_IDLE), 0);
  // The failing reconnect answers the COMM once with HSDBERROR, its text naming the request and
  // the back-end code. It keeps the record idle under its handle and leaves PLANT fatal.
  tb_fail_next("sv_open", -77);
  hs_reply r = call(comm);
  EXPECT_EQ(r.status, HSDBERROR);
  EXPECT_NE(r.head.text.find("COMM(17,-77) test back-end error -77"), std::string::npos) << r.head.text;
  EXPECT_EQ(handle_lookup(h, &key), session);
  EXPECT_EQ(session->state, HS_STATE_IDLE);
  EXPECT_EQ(plant_->state, DBFATALERROR);
}

TEST_F(OpenTest, DescribeSqlAnswersParametersThenResults) {
  const std::vector<tb_column> params = {{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, 10, "P1"}};
  // The back-end knows the text only as it arrives with its ORDER direction cut.
  tb_add_statement({"SELECT TAGNAME, VALUE, DESCRIPTION FROM TAGLOG WHERE VALUE > ? ORDER BY DESCRIPTION DESC      ",
                    params, kColumns, {}, 0, {}});
  // Only clients named exactly DBQUERY or TAGQUERY get direction and nullability in the high byte
  // of the class words. CLIENT1 and the lower-case dbquery get the plain class.
  struct {
    const char* client;
    int16_t high_results, high_params;  // expected high byte of the class words
  } cases[] = {// The test back-end's columns accept NULL: bit 4 of the high byte.
               {"DBQUERY", SVDA_DIR_OUTPUT + 16, SVDA_DIR_INPUT + 16},
               {"TAGQUERY", SVDA_DIR_OUTPUT + 16, SVDA_DIR_INPUT + 16},
               {"CLIENT1", 0, 0},
               {"dbquery", 0, 0}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    // Each case opens under its own session name, so earlier sessions are not replaced.
    const std::string name = "D" + std::to_string(++n);
    const uint32_t h = opened("PLANT", c.client, name.c_str());
    hs_request dsql;
    dsql.code = FNC_HS_DSQL;
    dsql.handle = h;
    dsql.text[0] = "SELECT TAGNAME, VALUE, DESCRIPTION FROM TAGLOG WHERE VALUE > ? ORDER BY DESCRIPTION DESCENDING";
    hs_reply r = call(dsql);
    EXPECT_EQ(r.status, HS_SUCCY);
    le_reader in(r.body.data() + r.data, r.body.size() - r.data);
    reply_descriptor p, res;
    ASSERT_TRUE(read_descriptor(in, &p));
    ASSERT_TRUE(read_descriptor(in, &res));
    EXPECT_EQ(in.left(), 0u);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].name, "P1");
    // For the named clients, the parameter's class word carries the input direction plus 16 in its
    // high byte.
    EXPECT_EQ(p[0].sql_class, SVDA_CLASS_NUMBER + 256 * c.high_params);
    ASSERT_EQ(res.size(), 3u);
    EXPECT_EQ(res[2].name, "DESCRIPTION");
    for (size_t i = 0; i < res.size(); ++i)
      EXPECT_EQ(res[i].sql_class, kColumns[i].sql_class + 256 * c.high_results) << res[i].name;
  }
}

TEST_F(OpenTest, DescribeSqlFailures) {
  const uint32_t h = opened("PLANT");
  // "register a b" is refused with a text naming it, a describe reporting no table answers
  // HSNOTABLE, and a DELETE with nothing to describe succeeds.
  struct {
    const char* text;
    int32_t backend_failure;
    int status;
    const char* reply_text;
  } cases[] = {
      {"register a b", 0, HSDBERROR, "Cannot register statement: register a b"},
      {"SELECT X FROM NOWHERE", TB_NO_TABLE, HSNOTABLE, "test back-end error -1220"},
      // A text without parameters or results is two empty descriptors.
      {"DELETE FROM T", 0, HS_SUCCY, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.backend_failure) tb_fail_next("sv_describe_sql", c.backend_failure);
    hs_request dsql;
    dsql.code = FNC_HS_DSQL;
    dsql.handle = h;
    dsql.text[0] = c.text;
    hs_reply r = call(dsql);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.head.text.find(c.reply_text), std::string::npos) << r.head.text;
    // Success answers four data bytes, the two zero counts of two empty descriptors; a failure
    // answers none.
    EXPECT_EQ(r.body.size() - r.data, c.status == HS_SUCCY ? 4u : 0u);
  }
}

}  // namespace
