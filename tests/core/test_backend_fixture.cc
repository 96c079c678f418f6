// The test back-end: every sv_ operation over in-memory statements, tables and scripts.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>

#include "core/backend/backend_kit.h"
#include "core/backend/row_pool.h"
#include "tests/core/test_backend.h"

namespace {

// head is the first member: sv_open hands out &head, and sv_close frees that same address as the
// whole block.
struct tb_session {
  SVSESS head;
  // Copied with snprintf, so longer names are cut to 63 and 31 characters; head.client_name points
  // into client.
  char database[64];
  char client[32];
};

// cursor_of casts an SVSTMT* back to a tb_cursor*, and that holds only because head is the first
// member.
struct tb_cursor {
  SVSTMT head;
  int32_t statement;  // index into the statement table, -1 for a text it does not know
  // Set to 0 by each successful execution and advanced by sv_fetch; set past the last row when
  // sv_exec finds parameter rows missing.
  int32_t next_row;   // next result row to deliver
};

struct tb_table {
  std::vector<tb_column> columns;
  std::vector<tb_column> unique_index;
};

struct tb_serial {
  int32_t value;
  int16_t increment;
};

// The whole scripted world in one value, so tb_reset can replace all of it with a default-built
// tb_state.
struct tb_state {
  std::vector<tb_statement> statements;
  std::map<std::string, tb_table> tables;
  // One queue of codes per operation name: each begin for that name takes the front code, so two
  // tb_fail_next calls fail the next two calls.
  std::map<std::string, std::deque<int32_t>> failures;
  // Codes whose status tb_set_status fixed; sv_status looks here before its own switch.
  std::map<int32_t, int> statuses;
  std::map<std::pair<std::string, std::string>, tb_serial> serials;
  std::vector<std::string> calls;
  std::vector<tb_executed_row> executed;
  // The kind sv_server_kind reports until tb_set_server_kind changes it.
  uint16_t server_kind = 0x0101;
  int sessions = 0;
  int cursors = 0;
  // Holds the last sv_errmsg text, so the pointer it returns stays valid until the next sv_errmsg.
  std::string message;
  std::vector<std::string> options;
  std::string error_detail;
  std::string state_text;
  bool link_lost = false;
  std::string refused_option;  // the letter sv_option refuses, with its text after it
  void (*watcher)(const std::string& call) = nullptr;
};

tb_state& state() {
  // Built on first use; each test starts from a clean state through tb_reset.
  static tb_state s;
  return s;
}

std::string text_of(const char* s) { return s ? s : "(null)"; }

// Starts an operation: clears the last error, logs the call, and fails it when a failure is
// scripted for it.
bool begin(const char* operation, const std::string& argument) {
  // Cleared first, so an operation that succeeds reports 0 even right after a failure.
  sv_last_error = 0;
  // The name alone when there is no argument, e.g. "sv_close", else "sv_open DB1".
  state().calls.push_back(argument.empty() ? operation : std::string(operation) + " " + argument);
  // The watcher sees the call once it is logged, before a scripted failure or the operation's own
  // work.
  if (state().watcher) state().watcher(state().calls.back());
  auto it = state().failures.find(operation);
  if (it == state().failures.end() || it->second.empty()) return true;
  // The scripted code becomes the last error and is used up, so only that one call fails.
  sv_set_last_error(it->second.front());
  it->second.pop_front();
  return false;
}

// Returns false so callers can write `ok = fail(code)` or `return fail(code), -1`.
bool fail(int32_t code) {
  sv_set_last_error(code);
  return false;
}

// Every column is made nullable and given the one direction; a null comes back when svda_new
// fails.
SVDA* make_descriptor(const std::vector<tb_column>& columns, int16_t direction) {
  SVDA* d = svda_new(static_cast<int32_t>(columns.size()));
  if (!d) return nullptr;
  for (size_t c = 0; c < columns.size(); ++c) {
    svda_var& v = d->var[c];
    v.type = columns[c].type;
    v.width = columns[c].width;
    v.sql_class = columns[c].sql_class;
    v.sql_len = columns[c].sql_len;
    v.direction = direction;
    v.nullable = 1;
    svda_set_name(d, v, columns[c].name);
  }
  return d;
}

const tb_statement* statement_of(const tb_cursor* c) {
  // A cursor whose text matched no statement has -1 here; callers take the null as a statement
  // with no rows and no scripted errors.
  return c->statement < 0 ? nullptr : &state().statements[static_cast<size_t>(c->statement)];
}

tb_value read_value(const SVDA* d, const svda_var& v, int32_t row) {
  // A negative indicator reads as NULL, whatever the data bytes hold.
  if (svda_ind_get(d, v, row) < 0) return std::monostate{};
  // Row values lie width bytes apart in the column's buffer, so row 2 of a width-8 column starts
  // at byte 16.
  const uint8_t* p = v.data + static_cast<size_t>(row) * v.width;
  switch (v.type) {
    // Digital and analog values are 2-byte integers, widened to int64.
    case SVDA_DIGITAL:
    case SVDA_ANALOG: {
      int16_t x;
      std::memcpy(&x, p, 2);
      return int64_t{x};
    }
    case SVDA_LONG_ANALOG: {
      int32_t x;
      std::memcpy(&x, p, 4);
      return int64_t{x};
    }
    case SVDA_FLOAT: {
      double x;
      std::memcpy(&x, p, 8);
      return x;
    }
    default:
      // Any other type reads as text up to its first zero or its width, whichever comes first.
      return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), v.width));
  }
}

void write_value(SVDA* d, svda_var& v, int32_t row, const tb_value& value) {
  uint8_t* p = v.data + static_cast<size_t>(row) * v.width;
  // The slot is zeroed first so a short text ends in zeros and no bytes of an earlier row remain.
  std::memset(p, 0, v.width);
  if (std::holds_alternative<std::monostate>(value)) {
    svda_ind_set(d, v, row, -1);
    return;
  }
  svda_ind_set(d, v, row, 0);
  // An int64 becomes a double; a text written to a numeric column gives 0.
  const double number = std::holds_alternative<int64_t>(value) ? static_cast<double>(std::get<int64_t>(value))
                        : std::holds_alternative<double>(value) ? std::get<double>(value)
                                                                : 0.0;
  switch (v.type) {
    case SVDA_DIGITAL:
    case SVDA_ANALOG: {
      // The conversion drops the fraction: 3.7 is stored as 3.
      const auto x = static_cast<int16_t>(number);
      std::memcpy(p, &x, 2);
      break;
    }
    case SVDA_LONG_ANALOG: {
      const auto x = static_cast<int32_t>(number);
      std::memcpy(p, &x, 4);
      break;
    }
    case SVDA_FLOAT:
      std::memcpy(p, &number, 8);
      break;
    default: {
      const std::string s = std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "";
      // A zero-width column gets no bytes.
      if (v.width == 0) break;
      // One byte is kept for the terminating zero: width 4 and "hello" store "hel".
      const size_t n = std::min<size_t>(s.size(), v.width - 1u);
      std::memcpy(p, s.data(), n);
      // A cut text gets its full length as indicator, 5 in that example, instead of 0.
      if (n < s.size()) svda_ind_set(d, v, row, static_cast<int32_t>(s.size()));
    }
  }
}

// Executes parameter rows from *index to rows; stops at the first that fails.
int run_rows(tb_cursor* c, int32_t rows, int32_t* index) {
  const tb_statement* st = statement_of(c);
  SVDA* params = c->head.params;
  // i is *index itself, so after a failing row the caller's index stays on that row, and after
  // success it equals rows.
  for (int32_t& i = *index; i < rows; ++i) {
    if (st) {
      // A scripted row error fails row i before any of its values is recorded; earlier rows stay
      // in executed.
      auto e = st->row_errors.find(i);
      if (e != st->row_errors.end()) {
        sv_set_last_error(e->second);
        return -1;
      }
    }
    tb_row values;
    for (int32_t k = 0; k < params->count; ++k) values.push_back(read_value(params, params->var[k], i));
    state().executed.push_back({c->head.text, std::move(values)});
  }
  // Reset only when every row ran.
  c->next_row = 0;
  return 0;
}

void close_cursor(tb_cursor* c) {
  // The cursor leaves its session's list before its descriptors and text are released and its
  // block freed.
  sv_cursor_unlink(&c->head);
  sv_cursor_release_descriptors(&c->head);
  sv_cursor_free_text(&c->head);
  mem_free(c);
  --state().cursors;
}

tb_cursor* cursor_of(SVSTMT* s) { return reinterpret_cast<tb_cursor*>(s); }

}  // namespace

// memory_error -1100 is TB_NO_MEMORY, and the set_maxrec hook is sv_set_maxrec, which only logs.
const sv_layout sv_backend_layout = {
    .program = "TEST",
    .name_max = 11,
    .count_bytes = 4,
    .indicator_bytes = 2,
    .error_bytes = 4,
    .memory_error = -1100,
    .set_maxrec = sv_set_maxrec,
};

// --- Scripting -----------------------------------------------------------------------------

void tb_reset() { state() = tb_state{}; }
void tb_add_statement(const tb_statement& statement) { state().statements.push_back(statement); }
void tb_add_table(const std::string& name, const std::vector<tb_column>& columns,
                  const std::vector<tb_column>& unique_index) {
  // A second table of the same name replaces the first.
  state().tables[name] = tb_table{columns, unique_index};
}
// Codes queue in order for that operation name.
void tb_fail_next(const std::string& operation, int32_t code) { state().failures[operation].push_back(code); }
void tb_set_status(int32_t code, int status) { state().statuses[code] = status; }
void tb_set_server_kind(uint16_t kind) { state().server_kind = kind; }
void tb_watch_calls(void (*watcher)(const std::string& call)) { state().watcher = watcher; }
const std::vector<std::string>& tb_calls() { return state().calls; }
int tb_count(const std::string& operation) {
  return static_cast<int>(std::count_if(state().calls.begin(), state().calls.end(), [&](const std::string& c) {
    // Matches the exact name or the name and a blank, so tb_count("sv_exec") does not count
    // "sv_exec_array 3 0".
    return c == operation || c.rfind(operation + " ", 0) == 0;
  }));
}
const std::vector<tb_executed_row>& tb_executed() { return state().executed; }
const std::vector<std::string>& tb_options() { return state().options; }
void tb_set_error_detail(const std::string& detail) { state().error_detail = detail; }
void tb_set_state_text(const std::string& text) { state().state_text = text; }
void tb_set_link_lost(bool lost) { state().link_lost = lost; }
// The letter is stored first, and sv_option returns the text just after it.
void tb_refuse_option(char letter, const std::string& text) { state().refused_option = letter + text; }
int tb_open_sessions() { return state().sessions; }
int tb_open_cursors() { return state().cursors; }

// --- The back-end interface ----------------------------------------------------------------

SVSESS* sv_open(const connect_params& params) {
  // A scripted failure returns null before anything is allocated.
  if (!begin("sv_open", params.database)) return nullptr;
  auto* s = static_cast<tb_session*>(zalloc(sizeof(tb_session)));
  if (!s) return nullptr;
  std::snprintf(s->database, sizeof s->database, "%s", params.database.c_str());
  std::snprintf(s->client, sizeof s->client, "%s", params.client_name.c_str());
  s->head.client_name = s->client;
  ++state().sessions;
  return &s->head;
}

uint16_t sv_server_kind(SVSESS* session) {
  begin("sv_server_kind", "");
  // Without a session, the scripted kind is reported.
  if (!session) return state().server_kind;
  // The kind is fixed in the session on first asking, so a later tb_set_server_kind does not
  // change a session already asked.
  if (session->server_kind == 0) session->server_kind = state().server_kind;
  return session->server_kind;
}

int sv_close(SVSESS* session) {
  // begin's result is ignored: a scripted failure is used up, but closing still happens and
  // returns 0.
  begin("sv_close", "");
  if (!session) return 0;
  while (session->cursors) close_cursor(cursor_of(session->cursors));
  mem_free(session);
  --state().sessions;
  return 0;
}

int sv_close_cursor(SVSTMT* cursor) {
  // As in sv_close, a scripted failure is used up but not obeyed.
  begin("sv_close_cursor", cursor ? text_of(cursor->text) : "(null)");
  if (cursor) close_cursor(cursor_of(cursor));
  return 0;
}

int sv_commit(SVSESS* session) {
  if (!begin("sv_commit", "")) return -1;
  return session ? 0 : (fail(TB_MISSING_ARGUMENT), -1);
}

int sv_rollback(SVSESS* session) {
  if (!begin("sv_rollback", "")) return -1;
  return session ? 0 : (fail(TB_MISSING_ARGUMENT), -1);
}

SVSTMT* sv_prepare_ex(SVSESS* session, char* text, SVDA* params, SVDA* results, int owns) {
  // Every failure only clears ok, so each path still reaches the release of the descriptors below.
  bool ok = begin("sv_prepare_ex", text_of(text));
  if (ok && (!session || !text)) ok = fail(TB_MISSING_ARGUMENT);
  int32_t index = -1;
  if (ok) {
    for (size_t i = 0; i < state().statements.size(); ++i)
      if (state().statements[i].text == text) index = static_cast<int32_t>(i);
    // A known text with a prepare_error fails even though it matched.
    if (index >= 0 && state().statements[static_cast<size_t>(index)].prepare_error != 0)
      ok = fail(state().statements[static_cast<size_t>(index)].prepare_error);
  }
  tb_cursor* c = nullptr;
  if (ok) {
    c = static_cast<tb_cursor*>(zalloc(sizeof(tb_cursor)));
    // The copy is allocated only when the cursor block was.
    char* copy = c ? static_cast<char*>(zalloc(std::strlen(text) + 1)) : nullptr;
    if (!copy) {
      mem_free(c);
      ok = fail(TB_NO_MEMORY);
    } else {
      std::memcpy(copy, text, std::strlen(text));
      c->head.text = copy;
    }
  }
  if (!ok) {
    // On any failure the descriptors go to sv_release_descriptors with owns, and the caller gets
    // no cursor to hold them.
    sv_release_descriptors(params, results, owns);
    return nullptr;
  }
  c->head.params = params;
  c->head.results = results;
  c->head.session = session;
  // Linked into the session's list, so sv_close closes it.
  sv_cursor_link(&c->head);
  c->statement = index;
  ++state().cursors;
  return &c->head;
}

int sv_exec(SVSTMT* cursor) {
  if (!begin("sv_exec", cursor ? text_of(cursor->text) : "(null)")) return -1;
  if (!cursor) return fail(TB_MISSING_ARGUMENT), -1;
  tb_cursor* c = cursor_of(cursor);
  // With parameter rows missing, next_row is set past the statement's rows so no later fetch
  // delivers any.
  if (svda_lacks_rows(cursor->params)) {
    // The rows of the execution before are not this one's: no fetch gives them.
    const tb_statement* st = statement_of(c);
    c->next_row = st ? static_cast<int32_t>(st->rows.size()) : 0;
    return fail(TB_MISSING_ARGUMENT), -1;
  }
  // Each parameter row runs from row 0; a failing row stops the rest.
  if (cursor->params && cursor->params->rows > 0) {
    int32_t i = 0;
    return run_rows(c, cursor->params->rows, &i);
  }
  const tb_statement* st = statement_of(c);
  // With no parameter rows, a row error scripted for row 0 fails the execution.
  if (st && st->row_errors.count(0)) return fail(st->row_errors.at(0)), -1;
  // Recorded with no values, so tb_executed shows a parameterless run too.
  state().executed.push_back({cursor->text, {}});
  c->next_row = 0;
  return 0;
}

int sv_exec_array(SVSTMT* cursor, int32_t rows, int32_t* index) {
  if (!begin("sv_exec_array", std::to_string(rows) + " " + (index ? std::to_string(*index) : "(null)"))) return -1;
  // More rows than the descriptor's capacity are refused; otherwise its row count is set and the
  // run starts at *index, so a second call continues from a failed row.
  if (!cursor || !cursor->params || !index || rows > cursor->params->capacity) return fail(TB_MISSING_ARGUMENT), -1;
  cursor->params->rows = rows;
  return run_rows(cursor_of(cursor), rows, index);
}

int sv_fetch(SVSTMT* cursor, int32_t max_rows) {
  if (!begin("sv_fetch", std::to_string(max_rows))) return -1;
  if (!cursor || !cursor->results || max_rows < 1) return fail(TB_MISSING_ARGUMENT), -1;
  tb_cursor* c = cursor_of(cursor);
  SVDA* r = cursor->results;
  const tb_statement* st = statement_of(c);
  // E.g. capacity 10, max_rows 50 and 3 rows left: want 10, n 3, 3 rows delivered and TB_NO_ROWS
  // set as well.
  const int32_t want = std::min(r->capacity, max_rows);
  const int32_t available = st ? static_cast<int32_t>(st->rows.size()) - c->next_row : 0;
  const int32_t n = std::max(0, std::min(want, available));
  for (int32_t i = 0; i < n; ++i) {
    const tb_row& row = st->rows[static_cast<size_t>(c->next_row + i)];
    for (int32_t k = 0; k < r->count; ++k)
      write_value(r, r->var[k], i, static_cast<size_t>(k) < row.size() ? row[static_cast<size_t>(k)] : tb_value{});
  }
  c->next_row += n;
  r->rows = n;
  // The last error stays 0 when the buffer was filled to want, even when no rows remain.
  if (n < want) sv_set_last_error(TB_NO_ROWS);
  return n;
}

SVDA* sv_describe(SVSESS* session, char* table) {
  if (!begin("sv_describe", text_of(table))) return nullptr;
  if (!session || !table) return fail(TB_MISSING_ARGUMENT), nullptr;
  // The table name must match exactly.
  auto it = state().tables.find(table);
  if (it == state().tables.end()) return fail(TB_NO_TABLE), nullptr;
  SVDA* d = make_descriptor(it->second.columns, SVDA_DIR_OUTPUT);
  if (!d) fail(TB_NO_MEMORY);
  return d;
}

int sv_describe_sql(SVSESS* session, char* text, SVDA** params, SVDA** results) {
  // Both outputs are cleared first, so every failure leaves them null.
  if (params) *params = nullptr;
  if (results) *results = nullptr;
  if (!begin("sv_describe_sql", text_of(text))) return -1;
  if (!session || !text) return fail(TB_MISSING_ARGUMENT), -1;
  for (const tb_statement& st : state().statements) {
    if (st.text != text) continue;
    // An empty column list gives no descriptor at all rather than an empty one.
    SVDA* p = st.params.empty() ? nullptr : make_descriptor(st.params, SVDA_DIR_INPUT);
    SVDA* r = st.results.empty() ? nullptr : make_descriptor(st.results, SVDA_DIR_OUTPUT);
    if ((!st.params.empty() && !p) || (!st.results.empty() && !r)) {
      svda_destroy(p);
      svda_destroy(r);
      return fail(TB_NO_MEMORY), -1;
    }
    // A descriptor the caller did not ask for is destroyed.
    if (params) *params = p; else svda_destroy(p);
    if (results) *results = r; else svda_destroy(r);
    return 0;
  }
  return 0;  // a text it does not know has neither parameters nor results
}

SVDA* sv_describe_unique_index(SVSESS* session, char* table) {
  if (!begin("sv_describe_unique_index", text_of(table))) return nullptr;
  if (!session || !table) return fail(TB_MISSING_ARGUMENT), nullptr;
  auto it = state().tables.find(table);
  if (it == state().tables.end()) return fail(TB_NO_TABLE), nullptr;
  // A table with no unique index reports TB_NO_ROWS.
  if (it->second.unique_index.empty()) return fail(TB_NO_ROWS), nullptr;
  SVDA* d = make_descriptor(it->second.unique_index, SVDA_DIR_OUTPUT);
  if (!d) fail(TB_NO_MEMORY);
  return d;
}

int sv_set_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t start, int16_t increment) {
  if (!begin("sv_set_serialid", text_of(table_ref) + " " + text_of(key_ref))) return -1;
  if (!session || !table_ref || !key_ref) return fail(TB_MISSING_ARGUMENT), -1;
  // Setting the same pair again replaces its start and increment.
  state().serials[{table_ref, key_ref}] = tb_serial{start, increment};
  return 0;
}

namespace {
int serial(const char* op, SVSESS* session, char* table_ref, char* key_ref, int32_t* value, bool advance) {
  if (!begin(op, text_of(table_ref) + " " + text_of(key_ref))) return -1;
  if (!session || !table_ref || !key_ref || !value) return fail(TB_MISSING_ARGUMENT), -1;
  auto it = state().serials.find({table_ref, key_ref});
  if (it == state().serials.end()) return fail(TB_NO_ROWS), -1;
  // The increment is added before reading: after a set with start 10 and increment 5, next gives
  // 15 and read then gives 15 too.
  if (advance) it->second.value += it->second.increment;
  *value = it->second.value;
  return 0;
}
}  // namespace

int sv_read_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t* value) {
  return serial("sv_read_serialid", session, table_ref, key_ref, value, false);
}

int sv_next_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t* value) {
  return serial("sv_next_serialid", session, table_ref, key_ref, value, true);
}

int sv_set_maxrec(SVSESS* session, char* table, uint32_t max_records) {
  if (!begin("sv_set_maxrec", text_of(table) + " " + std::to_string(max_records))) return -1;
  return session && table ? 0 : (fail(TB_MISSING_ARGUMENT), -1);
}

const char* sv_errmsg(SVSESS*, int32_t code) {
  // Logged without begin, so the last error is kept and no scripted failure applies.
  state().calls.push_back("sv_errmsg " + std::to_string(code));
  // Code 0 gives an empty text.
  state().message = code == 0 ? "" : "test back-end error " + std::to_string(code);
  return state().message.c_str();
}

// The test back-end logs no failure: the core's error line is tested with the real engine.
sv_error_context sv_error_line(SVSESS*, int32_t) {
  sv_error_context c;
  // With no text scripted, state_text keeps its default.
  if (!state().state_text.empty()) c.state_text = state().state_text.c_str();
  c.link_lost = state().link_lost;
  return c;
}

int sv_status(int32_t code) {
  // A status set with tb_set_status wins, even for code 0.
  auto it = state().statuses.find(code);
  if (it != state().statuses.end()) return it->second;
  switch (code) {
    case 0: return HS_SUCCN;
    case TB_NO_ROWS: return HSENDOFFETCH;
    case TB_NO_MEMORY: return HSMEMORY;
    case TB_NO_TABLE: return HSNOTABLE;
    default: return HSDBERROR;
  }
}

std::string* sv_error_detail(std::string* buffer) {
  // Null when no detail is scripted or no buffer was given.
  if (!buffer || state().error_detail.empty()) return nullptr;
  *buffer = state().error_detail;
  return buffer;
}

int sv_start() { return begin("sv_start", "") ? 0 : -1; }

const char* sv_option(char letter, const char* value) {
  state().options.push_back(std::string(1, letter) + "=" + (value ? value : "<none>"));
  const std::string& refused = state().refused_option;
  // Null accepts the option; a refusal returns the text stored after the letter.
  return !refused.empty() && refused[0] == letter ? refused.c_str() + 1 : nullptr;
}

// The test back-end's one option: -F with a value, taken as written.
sv_option_reading sv_read_option(char letter, const char* value) {
  sv_option_reading reading;
  // Only F or f with a value is taken.
  reading.taken = (letter == 'F' || letter == 'f') && value != nullptr;
  return reading;
}

// A scripted failure is used up and nothing else happens.
void sv_shutdown() { begin("sv_shutdown", ""); }
