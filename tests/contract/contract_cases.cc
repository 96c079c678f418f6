// The table of sv_ behaviours of the back-end contract, against whichever back-end the program
// links (contract.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"
#include "core/backend/svda.h"
#include "lib/hs_names.h"
#include "tests/contract/contract.h"
#include "tests/contract/refused_new.h"

std::string contract_date_word(SVSESS* session) {
  const auto hook = sv_layout_current().date_type;
  const char* word = hook ? hook(session) : nullptr;
  return word ? word : "date";
}

std::string contract_date_table(SVSESS* session) {
  return std::string("CREATE TABLE ") + CONTRACT_DATE_TABLE + " (D " + contract_date_word(session) + ")";
}

namespace {

// ID as a long analog, NAME as a text of 10: the insert's parameters, the select's results, nothing
// for the other statements.
bool table_descriptors(const char* sql, SVDA** params, SVDA** results) {
  const bool insert = std::strcmp(sql, CONTRACT_INSERT) == 0;
  if (!insert && std::strcmp(sql, CONTRACT_SELECT) != 0 && std::strcmp(sql, CONTRACT_SELECT_NONE) != 0) return true;
  SVDA* d = svda_new(2);
  if (!d) return false;
  const int16_t direction = insert ? SVDA_DIR_INPUT : SVDA_DIR_OUTPUT;
  d->var[0] = svda_var{SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, 10, direction, 1, {}, nullptr, nullptr, nullptr, {}};
  d->var[1] = svda_var{SVDA_MESSAGE, 11, SVDA_CLASS_CHARACTER, 10, direction, 1, {}, nullptr, nullptr, nullptr, {}};
  svda_set_name(d, d->var[0], "ID");
  svda_set_name(d, d->var[1], "NAME");
  (insert ? *params : *results) = d;
  return true;
}

// A session on the adapter's database, closed at the end.
class Contract : public ::testing::Test {
 protected:
  void SetUp() override {
    sv_layout_use(&sv_backend_layout);
    params_ = contract_adapter.setup();
    session_ = sv_open(params_);
    ASSERT_NE(session_, nullptr) << contract_adapter.name << ": " << sv_last_error;
  }
  void TearDown() override {
    if (session_) {
      EXPECT_EQ(sv_close(session_), 0);
    }
    contract_adapter.teardown();
  }

  // Described, given row buffers (the parameters from the heap, the results from the pool, as the
  // core does) and prepared with owns 1 on the session (the case's own by default); null with the
  // code in sv_last_error. A back-end that does not describe yet gets the descriptors of the table
  // CT made here.
  SVSTMT* prepare(const char* sql, int32_t param_rows, int32_t result_rows, SVSESS* session = nullptr) {
    if (!session) session = session_;
    SVDA* params = nullptr;
    SVDA* results = nullptr;
    if (!described(session, sql, param_rows, result_rows, &params, &results)) return nullptr;
    std::string text = sql;
    return sv_prepare_ex(session, text.data(), params, results, 1);
  }
  // The descriptors prepare gives the statement; false with the code in sv_last_error.
  bool described(SVSESS* session, const char* sql, int32_t param_rows, int32_t result_rows, SVDA** params,
                 SVDA** results) {
    std::string text = sql;
    if (sv_describe_sql(session, text.data(), params, results) != 0 &&
        (sv_status(sv_last_error) != HSNOTSUPPORTED || !table_descriptors(sql, params, results)))
      return false;
    if (*params && svda_alloc_rows(*params, param_rows) != 0) return false;
    if (*results && sv_alloc_rows(*results, result_rows) != 0) return false;
    if (*params) (*params)->rows = 0;
    return true;
  }

  connect_params params_;
  SVSESS* session_ = nullptr;
};

// The first parameter's value in row `row`, an ID by the entry's type.
void put_id(SVDA* d, int32_t row, int32_t id) {
  svda_var& v = d->var[0];
  uint8_t* at = v.data + size_t(row) * v.width;
  svda_ind_set(d, v, row, 0);
  if (v.type == SVDA_FLOAT) {
    const double x = id;
    std::memcpy(at, &x, sizeof x);
  } else if (v.type == SVDA_LONG_ANALOG) {
    std::memcpy(at, &id, sizeof id);
  } else {
    const int16_t x = static_cast<int16_t>(id);
    std::memcpy(at, &x, sizeof x);
  }
}

// Parameter row `row` of "INSERT INTO CT (ID, NAME)": ID by the entry's type, NAME as text.
void put_row(SVDA* d, int32_t row, int32_t id, const std::string& name) {
  ASSERT_EQ(d->count, 2);
  put_id(d, row, id);
  svda_var& n = d->var[1];
  svda_ind_set(d, n, row, 0);
  std::memset(n.data + size_t(row) * n.width, 0, n.width);
  std::memcpy(n.data + size_t(row) * n.width, name.data(), std::min<size_t>(name.size(), n.width - 1u));
}

// IDs 10, 11, 3 and 12: ID 3 is stored already, so the unique index refuses row 2.
void put_rows_with_duplicate(SVDA* d) {
  put_row(d, 0, 10, "P");
  put_row(d, 1, 11, "Q");
  put_row(d, 2, 3, "DUP");
  put_row(d, 3, 12, "S");
}

TEST_F(Contract, OpenGivesAZeroedHeadAndACachedServerKind) {
  EXPECT_EQ(session_->cursors, nullptr);
  EXPECT_EQ(session_->next, nullptr);
  EXPECT_EQ(session_->sessions, nullptr);
  EXPECT_EQ(session_->non_batch, 0u);
  const uint16_t kind = sv_server_kind(session_);
  EXPECT_NE(kind, 0);
  EXPECT_EQ(session_->server_kind, kind);
  EXPECT_EQ(sv_commit(session_), 0);
  EXPECT_EQ(sv_last_error, 0);
  EXPECT_EQ(sv_rollback(session_), 0);
}

TEST_F(Contract, PrepareLinksTheCursorAndCloseTakesItOut) {
  SVSTMT* first = prepare(CONTRACT_SELECT, 0, 4);
  ASSERT_NE(first, nullptr) << sv_last_error;
  SVSTMT* second = prepare(CONTRACT_SELECT, 0, 4);
  ASSERT_NE(second, nullptr) << sv_last_error;
  EXPECT_EQ(session_->cursors, second);
  EXPECT_EQ(second->next, first);
  EXPECT_EQ(second->session, session_);
  EXPECT_STREQ(second->text, CONTRACT_SELECT);
  ASSERT_NE(second->results, nullptr);
  EXPECT_EQ(sv_close_cursor(second), 0);
  EXPECT_EQ(session_->cursors, first);
  // The session's close takes the cursors left (the leak check sees what it would not free).
}

// The cursor list is the back-end's alone: each session lists the cursors prepared on it, newest
// first, and nothing of another session; a close takes any of them out, and a session's close
// frees the cursors still listed (the leak check sees what it would not free).
TEST_F(Contract, EachSessionListsOnlyItsOwnCursors) {
  SVSESS* other = sv_open(params_);
  ASSERT_NE(other, nullptr) << sv_last_error;
  SVSTMT* first = prepare(CONTRACT_SELECT, 0, 4);
  SVSTMT* theirs = prepare(CONTRACT_SELECT, 0, 4, other);
  SVSTMT* last = prepare(CONTRACT_SELECT, 0, 4);
  ASSERT_TRUE(first && theirs && last) << sv_last_error;
  EXPECT_EQ(session_->cursors, last);
  EXPECT_EQ(last->next, first);
  EXPECT_EQ(first->next, nullptr);
  EXPECT_EQ(other->cursors, theirs);
  EXPECT_EQ(theirs->next, nullptr);
  EXPECT_EQ(theirs->session, other);
  EXPECT_TRUE(sv_cursor_listed(session_, first));
  EXPECT_FALSE(sv_cursor_listed(session_, theirs));
  EXPECT_FALSE(sv_cursor_listed(other, first));

  EXPECT_EQ(sv_close_cursor(first), 0);  // the oldest, at the list's end
  EXPECT_EQ(session_->cursors, last);
  EXPECT_EQ(last->next, nullptr);
  EXPECT_EQ(other->cursors, theirs);
  EXPECT_EQ(sv_close(other), 0);  // with its cursor still open
  EXPECT_EQ(session_->cursors, last);
  EXPECT_EQ(sv_exec(last), 0) << sv_last_error;  // this session's cursor still works
  EXPECT_EQ(sv_fetch(last, 4), 4);
}

// The layout's DATE word (null hook: "date") makes a column the back-end describes as a date, with
// the session and without one.
TEST_F(Contract, DateTypeWordMakesADateColumn) {
  const auto hook = sv_layout_current().date_type;
  if (hook) {
    const char* without_session = hook(nullptr);
    ASSERT_NE(without_session, nullptr);
    EXPECT_STRNE(without_session, "");
  }
  const std::string create = contract_date_table(session_);
  SVSTMT* c = prepare(create.c_str(), 0, 0);
  ASSERT_NE(c, nullptr) << create << ": " << sv_last_error;
  EXPECT_EQ(sv_exec(c), 0) << create << ": " << sv_last_error;
  EXPECT_EQ(sv_close_cursor(c), 0);
  EXPECT_EQ(sv_commit(session_), 0);
  char table[sizeof CONTRACT_DATE_TABLE];
  std::memcpy(table, CONTRACT_DATE_TABLE, sizeof table);
  SVDA* d = sv_describe(session_, table);
  ASSERT_NE(d, nullptr) << sv_last_error;
  ASSERT_EQ(d->count, 1);
  EXPECT_EQ(d->var[0].sql_class & 0xff, SVDA_CLASS_DATE) << contract_date_word(session_);
  svda_destroy(d);
}

TEST_F(Contract, FailedPrepareKeepsOrDestroysTheDescriptorsByOwns) {
  for (const int owns : {0, 1}) {
    SCOPED_TRACE(owns);
    SVDA* params = svda_new(1);
    SVDA* results = svda_new(1);
    ASSERT_TRUE(params && results);
    std::string text = CONTRACT_MISSING;
    EXPECT_EQ(sv_prepare_ex(session_, text.data(), params, results, owns), nullptr);
    EXPECT_NE(sv_last_error, 0);
    EXPECT_EQ(sv_status(sv_last_error), HSNOTABLE);
    EXPECT_EQ(session_->cursors, nullptr);
    if (owns == 0) {
      // Still the caller's: usable, and freed by the caller.
      EXPECT_EQ(svda_alloc_rows(params, 2), 0);
      svda_destroy(params);
      svda_destroy(results);
    }
  }
}

TEST_F(Contract, ExecArrayStopsAtTheFailingRowAndResumesAfterIt) {
  SVSTMT* ins = prepare(CONTRACT_INSERT, 4, 0);
  ASSERT_NE(ins, nullptr) << sv_last_error;
  ASSERT_NE(ins->params, nullptr);
  EXPECT_EQ(ins->params->var[0].direction, SVDA_DIR_INPUT);
  put_rows_with_duplicate(ins->params);
  int32_t index = 0;
  EXPECT_EQ(sv_exec_array(ins, 4, &index), -1);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(ins->params->rows, 4);
  const int32_t code = sv_last_error;
  EXPECT_NE(code, 0);
  EXPECT_NE(sv_status(code), 0);
  EXPECT_STRNE(sv_errmsg(session_, code), "");
  index = 3;
  EXPECT_EQ(sv_exec_array(ins, 4, &index), 0) << sv_last_error;
  EXPECT_EQ(index, 4);
  EXPECT_EQ(contract_adapter.stored_ids(session_), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 10, 11, 12}));
}

// sv_exec runs a statement with parameters only with their values: every row it holds, and
// nothing at all, refused as a missing argument, when it holds none (a statement revived without
// its last rows must not run with empty or stale values).
TEST_F(Contract, ExecRunsTheParameterRowsHeldAndRefusesNone) {
  SVSTMT* ins = prepare(CONTRACT_INSERT, 4, 0);
  ASSERT_NE(ins, nullptr) << sv_last_error;
  put_row(ins->params, 0, 30, "STALE");  // values without a row count: not the statement's rows
  ASSERT_EQ(ins->params->rows, 0);
  EXPECT_EQ(sv_exec(ins), -1);
  EXPECT_NE(sv_last_error, 0);
  EXPECT_NE(sv_status(sv_last_error), 0);
  EXPECT_NE(sv_status(sv_last_error), HSENDOFFETCH);
  EXPECT_EQ(contract_adapter.stored_ids(session_), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  put_row(ins->params, 0, 31, "R");
  put_row(ins->params, 1, 32, "S");
  ins->params->rows = 2;
  EXPECT_EQ(sv_exec(ins), 0) << sv_last_error;
  EXPECT_EQ(sv_last_error, 0);
  EXPECT_EQ(contract_adapter.stored_ids(session_), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 31, 32}));
}

// A query refused for want of its values ends the result of its execution before: no fetch gives
// the rows that result had left, and the next execution with a value gives its own from the start.
TEST_F(Contract, ExecOfAQueryWithoutItsValuesEndsTheResultBefore) {
  SVSTMT* sel = prepare(CONTRACT_SELECT_ABOVE, 1, 2);
  ASSERT_NE(sel, nullptr) << sv_last_error;
  ASSERT_NE(sel->params, nullptr);
  put_id(sel->params, 0, 5);
  sel->params->rows = 1;
  ASSERT_EQ(sv_exec(sel), 0) << sv_last_error;
  ASSERT_EQ(sv_fetch(sel, 1), 1) << sv_last_error;  // ID 6, and ID 7 left
  sel->params->rows = 0;
  EXPECT_EQ(sv_exec(sel), -1);
  // A missing argument is the client's error, answered alike by every back-end.
  EXPECT_EQ(sv_status(sv_last_error), HSDBERROR) << sv_last_error;
  EXPECT_STRNE(sv_errmsg(session_, sv_last_error), "");
  EXPECT_LE(sv_fetch(sel, 2), 0) << "the rows of the execution before";
  sel->params->rows = 1;
  ASSERT_EQ(sv_exec(sel), 0) << sv_last_error;
  EXPECT_EQ(sv_fetch(sel, 2), 2) << sv_last_error;
  EXPECT_EQ(sv_close_cursor(sel), 0);
}

// A parameter descriptor of no columns holds no value to wait for: the statement runs once, as
// one without a parameter descriptor does.
TEST_F(Contract, ExecWithParametersOfNoColumnsRunsOnce) {
  std::string text = CONTRACT_DELETE_LAST;
  SVDA* none = svda_new(0);
  ASSERT_NE(none, nullptr);
  SVSTMT* del = sv_prepare_ex(session_, text.data(), none, nullptr, 1);
  ASSERT_NE(del, nullptr) << sv_last_error;
  EXPECT_EQ(sv_exec(del), 0) << sv_last_error << " " << sv_errmsg(session_, sv_last_error);
  EXPECT_EQ(sv_last_error, 0);
  EXPECT_EQ(contract_adapter.stored_ids(session_), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(sv_close_cursor(del), 0);
}

// The layout's step after a failed row (null hook: the next row), followed as an EXEC follows it:
// the rows before the failed one stay stored, the failed one is not, and the rows after it are
// stored unless the step ends the request there.
TEST_F(Contract, ExecFailureStepFollowedStoresTheRowsItPromises) {
  SVSTMT* ins = prepare(CONTRACT_INSERT, 4, 0);
  ASSERT_NE(ins, nullptr) << sv_last_error;
  put_rows_with_duplicate(ins->params);
  int32_t index = 0;
  const int result = sv_exec_array(ins, 4, &index);
  // -2: the rows went as one array whose failure stands as a whole; nothing else.
  ASSERT_TRUE(result == -1 || result == -2) << result;
  ASSERT_EQ(index, 2);
  const auto hook = sv_layout_current().exec_failure_step;
  const exec_step step = hook ? hook(session_, ins->text, index, result) : exec_step{};
  std::vector<int32_t> expected = {1, 2, 3, 4, 5, 6, 7, 10, 11};
  if (step.action == SV_EXEC_NEXT) {
    index = 3;
    EXPECT_EQ(sv_exec_array(ins, 4, &index), 0) << sv_last_error;
    expected.push_back(12);
  } else if (step.action == SV_EXEC_RESTART) {
    svda_move_values(ins->params, 0, 3);  // as the core moves the rows after the failed one
    index = 0;
    EXPECT_EQ(sv_exec_array(ins, 1, &index), 0) << sv_last_error;
    EXPECT_EQ(index, 1);
    expected.push_back(12);
  } else {
    EXPECT_EQ(step.action, SV_EXEC_STOP);
  }
  EXPECT_EQ(contract_adapter.stored_ids(session_), expected) << "step " << int(step.action);
}

// A row the core refuses before execution (a text longer than its column, here the middle one of
// three) is taken out by moving the rows after it forward in the data and indicators, the buffers
// the core sized; the back-end's conversion buffers are its own and are not moved. The rows run
// as moved: the first and the last are stored, the refused one is not.
TEST_F(Contract, RowsTheCoreMovesForwardRunAsMoved) {
  SVSTMT* ins = prepare(CONTRACT_INSERT, 3, 0);
  ASSERT_NE(ins, nullptr) << sv_last_error;
  put_row(ins->params, 0, 20, "FIRST");
  put_row(ins->params, 1, 21, "REFUSED");
  put_row(ins->params, 2, 22, "LAST");
  ASSERT_EQ(svda_move_values(ins->params, 1, 2), 0);
  int32_t index = 0;
  EXPECT_EQ(sv_exec_array(ins, 2, &index), 0) << sv_last_error;
  EXPECT_EQ(index, 2);
  EXPECT_EQ(contract_adapter.stored_ids(session_), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 20, 22}));
}

TEST_F(Contract, UpdateOrDeleteOfNoRowGivesTheNoRowsCode) {
  for (const char* sql : {CONTRACT_UPDATE_NONE, CONTRACT_DELETE_NONE}) {
    SCOPED_TRACE(sql);
    SVSTMT* c = prepare(sql, 0, 0);
    ASSERT_NE(c, nullptr) << sv_last_error;
    EXPECT_EQ(sv_exec(c), -1);
    EXPECT_EQ(sv_last_error, contract_adapter.no_row_changed_code ? contract_adapter.no_row_changed_code
                                                                 : contract_adapter.no_rows_code);
    EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
    EXPECT_EQ(sv_close_cursor(c), 0);
  }
  SVSTMT* c = prepare(CONTRACT_DELETE_LAST, 0, 0);
  ASSERT_NE(c, nullptr) << sv_last_error;
  EXPECT_EQ(sv_exec(c), 0) << sv_last_error;
  EXPECT_EQ(sv_last_error, 0);
  EXPECT_EQ(sv_close_cursor(c), 0);
  EXPECT_EQ(contract_adapter.stored_ids(session_), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Contract, FetchStopsAtTheCapacityAndShortWithTheNoRowsCode) {
  SVSTMT* sel = prepare(CONTRACT_SELECT, 0, 5);
  ASSERT_NE(sel, nullptr) << sv_last_error;
  ASSERT_EQ(sv_exec(sel), 0) << sv_last_error;
  EXPECT_EQ(sv_fetch(sel, 100), 5);  // at most the capacity
  EXPECT_EQ(sel->results->rows, 5);
  EXPECT_EQ(sv_last_error, 0);
  EXPECT_EQ(sv_fetch(sel, 100), 2);  // short: the no-rows code comes with the rows
  EXPECT_EQ(sel->results->rows, 2);
  EXPECT_EQ(sv_last_error, contract_adapter.no_rows_code);
  EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
  EXPECT_EQ(sv_fetch(sel, 0), -1);  // a maximum below 1 is a missing argument
}

// Once a fetch has told the end of a result (a short fetch, or one that found no row), every later
// fetch tells it again: no row, the no-rows code, and nothing for the log.
TEST_F(Contract, FetchAfterTheEndTellsTheEndAgain) {
  const struct {
    const char* sql;
    int32_t capacity;  // 7: the rows fill the first fetch exactly, and only the second finds the end
    int32_t rows_before_end;
  } cases[] = {{CONTRACT_SELECT, 10, 7}, {CONTRACT_SELECT, 7, 7}, {CONTRACT_SELECT_NONE, 10, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + ", capacity " + std::to_string(c.capacity));
    SVSTMT* sel = prepare(c.sql, 0, c.capacity);
    ASSERT_NE(sel, nullptr) << sv_last_error;
    ASSERT_EQ(sv_exec(sel), 0) << sv_last_error;
    int32_t rows = 0;
    int fetches = 0;
    while (fetches++ < 3) {
      const int got = sv_fetch(sel, c.capacity);
      ASSERT_GE(got, 0) << sv_last_error << " " << sv_errmsg(session_, sv_last_error);
      rows += got;
      if (sv_last_error != 0) break;
    }
    EXPECT_EQ(rows, c.rows_before_end);
    ASSERT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
    for (int again = 0; again < 2; ++again) {
      SCOPED_TRACE("fetch " + std::to_string(again + 1) + " after the end");
      EXPECT_EQ(sv_fetch(sel, c.capacity), 0) << sv_errmsg(session_, sv_last_error);
      EXPECT_EQ(sel->results->rows, 0);
      EXPECT_EQ(sv_last_error, contract_adapter.no_rows_code);
      EXPECT_EQ(sv_status(sv_last_error), HSENDOFFETCH);
      (void)sv_errmsg(session_, sv_last_error);
      EXPECT_FALSE(sv_error_line(session_, sv_last_error).logged);
    }
    EXPECT_EQ(sv_close_cursor(sel), 0);
  }
}

TEST_F(Contract, DescribeGivesDescriptorsWithoutBuffers) {
  char table[] = "CT";
  SVDA* d = sv_describe(session_, table);
  ASSERT_NE(d, nullptr) << sv_last_error;
  EXPECT_EQ(d->count, 2);
  EXPECT_EQ(d->var[0].data, nullptr);
  svda_destroy(d);
  std::string text = CONTRACT_INSERT;
  SVDA* params = nullptr;
  SVDA* results = reinterpret_cast<SVDA*>(1);
  ASSERT_EQ(sv_describe_sql(session_, text.data(), &params, &results), 0);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(results, nullptr);
  EXPECT_EQ(params->count, 2);
  for (int32_t i = 0; i < params->count; ++i) EXPECT_EQ(params->var[i].direction, SVDA_DIR_INPUT);
  svda_destroy(params);
  text = CONTRACT_SELECT;
  ASSERT_EQ(sv_describe_sql(session_, text.data(), &params, &results), 0);
  EXPECT_EQ(params, nullptr);
  ASSERT_NE(results, nullptr);
  for (int32_t i = 0; i < results->count; ++i) EXPECT_EQ(results->var[i].direction, SVDA_DIR_OUTPUT);
  svda_destroy(results);
  char missing[] = "NO_SUCH_TABLE";
  EXPECT_EQ(sv_describe(session_, missing), nullptr);
  EXPECT_EQ(sv_status(sv_last_error), HSNOTABLE);
}

TEST_F(Contract, SerialNumbersSetUpReadAndAdvance) {
  char table[sizeof CONTRACT_SERIAL_TABLE], key[sizeof CONTRACT_SERIAL_KEY];
  std::memcpy(table, CONTRACT_SERIAL_TABLE, sizeof table);
  std::memcpy(key, CONTRACT_SERIAL_KEY, sizeof key);
  ASSERT_EQ(sv_set_serialid(session_, table, key, 1000, 5), 0) << sv_last_error;
  int32_t value = -1;
  ASSERT_EQ(sv_read_serialid(session_, table, key, &value), 0) << sv_last_error;
  EXPECT_EQ(value, 1000);
  ASSERT_EQ(sv_next_serialid(session_, table, key, &value), 0) << sv_last_error;
  EXPECT_EQ(value, 1005);
  ASSERT_EQ(sv_next_serialid(session_, table, key, &value), 0);
  EXPECT_EQ(value, 1010);
}

// What one run of an operation answered with one allocation refused.
struct refused_run {
  bool met = false;  // the operation made the allocation that was refused
  bool ok = false;   // it answered success
  int32_t code = 0;  // else its code, read at once
};

// Runs call (true: it answered success) with the allocation after the first `after` refused.
template <class Call>
refused_run run_refusing(long after, Call call) {
  refused_run r;
  refuse_new_after(after);
  r.ok = call();
  r.met = refused_new_met();
  refuse_new_after(-1);
  if (!r.ok) r.code = sv_last_error;
  return r;
}

// Memory refused to a string or container inside an operation is answered as out of memory,
// wherever the operation meets it: each of its allocations is refused in turn, and every run
// answers success or its failure with the back-end's out-of-memory code (the layout's
// memory_error, whose status its own table gives), never an exception or a leak; the run that
// meets no refusal succeeds, so the session serves on.
TEST_F(Contract, RefusedAllocationAnswersOutOfMemory) {
  char table[] = "CT";
  char serial_table[sizeof CONTRACT_SERIAL_TABLE], serial_key[sizeof CONTRACT_SERIAL_KEY];
  std::memcpy(serial_table, CONTRACT_SERIAL_TABLE, sizeof serial_table);
  std::memcpy(serial_key, CONTRACT_SERIAL_KEY, sizeof serial_key);
  ASSERT_EQ(sv_set_serialid(session_, serial_table, serial_key, 1, 1), 0) << sv_last_error;
  int32_t next_id = 1000;  // the inserted IDs, new in every run

  // Each step runs its operation once with the allocation after the first `after` refused: what
  // the operation needs is made before, what it made is let go after, both with memory given.
  const struct {
    const char* name;
    std::function<refused_run(long after)> run;
  } steps[] = {
      {"sv_open",
       [&](long after) {
         SVSESS* s = nullptr;
         const refused_run r = run_refusing(after, [&] { return (s = sv_open(params_)) != nullptr; });
         if (s) sv_close(s);
         return r;
       }},
      {"sv_close",
       [&](long after) {
         SVSESS* s = sv_open(params_);
         EXPECT_NE(s, nullptr) << sv_last_error;
         if (s) {
           EXPECT_NE(prepare(CONTRACT_SELECT, 0, 4, s), nullptr) << sv_last_error;
         }
         return run_refusing(after, [&] { return !s || sv_close(s) == 0; });
       }},
      {"sv_describe",
       [&](long after) {
         SVDA* d = nullptr;
         const refused_run r = run_refusing(after, [&] { return (d = sv_describe(session_, table)) != nullptr; });
         svda_destroy(d);
         return r;
       }},
      {"sv_describe_sql",
       [&](long after) {
         std::string text = CONTRACT_INSERT;
         SVDA* params = nullptr;
         SVDA* results = nullptr;
         const refused_run r =
             run_refusing(after, [&] { return sv_describe_sql(session_, text.data(), &params, &results) == 0; });
         svda_destroy(params);
         svda_destroy(results);
         return r;
       }},
      {"sv_describe_unique_index",
       [&](long after) {
         SVDA* d = nullptr;
         const refused_run r =
             run_refusing(after, [&] { return (d = sv_describe_unique_index(session_, table)) != nullptr; });
         svda_destroy(d);
         return r;
       }},
      {"sv_prepare_ex",
       [&](long after) {
         SVDA* params = nullptr;
         SVDA* results = nullptr;
         EXPECT_TRUE(described(session_, CONTRACT_INSERT, 2, 0, &params, &results)) << sv_last_error;
         std::string text = CONTRACT_INSERT;
         SVSTMT* c = nullptr;
         const refused_run r = run_refusing(
             after, [&] { return (c = sv_prepare_ex(session_, text.data(), params, results, 1)) != nullptr; });
         if (c) sv_close_cursor(c);
         return r;
       }},
      {"sv_exec_array",
       [&](long after) {
         SVSTMT* c = prepare(CONTRACT_INSERT, 2, 0);
         EXPECT_NE(c, nullptr) << sv_last_error;
         if (!c) return refused_run{false, true, 0};
         put_row(c->params, 0, next_id, "R0");
         put_row(c->params, 1, next_id + 1, "R1");
         next_id += 2;
         int32_t index = 0;
         const refused_run r = run_refusing(after, [&] { return sv_exec_array(c, 2, &index) == 0; });
         sv_commit(session_);
         sv_close_cursor(c);
         return r;
       }},
      {"sv_exec",
       [&](long after) {
         SVSTMT* c = prepare(CONTRACT_SELECT, 0, 4);
         EXPECT_NE(c, nullptr) << sv_last_error;
         if (!c) return refused_run{false, true, 0};
         const refused_run r = run_refusing(after, [&] { return sv_exec(c) == 0; });
         sv_close_cursor(c);
         return r;
       }},
      {"sv_fetch",
       [&](long after) {
         SVSTMT* c = prepare(CONTRACT_SELECT, 0, 4);
         EXPECT_NE(c, nullptr) << sv_last_error;
         if (!c) return refused_run{false, true, 0};
         EXPECT_EQ(sv_exec(c), 0) << sv_last_error;
         const refused_run r = run_refusing(after, [&] { return sv_fetch(c, 4) == 4; });
         sv_close_cursor(c);
         return r;
       }},
      {"sv_close_cursor",
       [&](long after) {
         SVSTMT* c = prepare(CONTRACT_INSERT, 2, 0);
         EXPECT_NE(c, nullptr) << sv_last_error;
         return run_refusing(after, [&] { return !c || sv_close_cursor(c) == 0; });
       }},
      {"sv_next_serialid",
       [&](long after) {
         int32_t value = 0;
         return run_refusing(after, [&] { return sv_next_serialid(session_, serial_table, serial_key, &value) == 0; });
       }},
      {"sv_commit", [&](long after) { return run_refusing(after, [&] { return sv_commit(session_) == 0; }); }},
  };
  for (const auto& step : steps) {
    long after = 0;
    for (;; ++after) {
      SCOPED_TRACE(std::string(step.name) + ", allocation " + std::to_string(after) + " refused");
      const refused_run r = step.run(after);
      if (!r.met) {
        EXPECT_TRUE(r.ok) << sv_last_error << " " << sv_errmsg(session_, sv_last_error);
        break;
      }
      if (!r.ok) {
        EXPECT_EQ(r.code, sv_layout_current().memory_error) << sv_errmsg(session_, r.code);
      }
      ASSERT_LT(after, 100000) << "the operation makes no end of allocations";
    }
  }
}

TEST_F(Contract, CodesMapToStatusesAndTexts) {
  EXPECT_EQ(sv_status(0), 0);
  EXPECT_STREQ(sv_errmsg(nullptr, 0), "");
  EXPECT_EQ(sv_status(contract_adapter.no_rows_code), HSENDOFFETCH);
  // Missing arguments fail with a code, never a crash.
  EXPECT_EQ(sv_prepare_ex(nullptr, nullptr, nullptr, nullptr, 1), nullptr);
  EXPECT_NE(sv_last_error, 0);
  EXPECT_EQ(sv_exec(nullptr), -1);
  EXPECT_NE(sv_last_error, 0);
  // Every operation starts by clearing the last error.
  EXPECT_EQ(sv_commit(session_), 0);
  EXPECT_EQ(sv_last_error, 0);
}

}  // namespace
