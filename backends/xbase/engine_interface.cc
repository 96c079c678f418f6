// The back-end interface over the dBASE engine: every sv_ entry checks its arguments, clears the
// error state, records the operation in hand, and hands the work to the database contexts, the
// statement layer (engine_exec.h) or the serial-number table.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "backends/xbase/engine/catalogue_table.h"
#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/engine/engine_dir_lock.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_options.h"
#include "backends/xbase/engine/engine_session.h"
#include "backends/xbase/engine/engine_slots.h"
#include "backends/xbase/exec/engine_exec.h"
#include "backends/xbase/exec/exec_cursor.h"
#include "backends/xbase/exec/exec_define.h"
#include "core/backend/backend_kit.h"
#include "core/backend/svda.h"
#include "core/backend/zalloc.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"
#include "lib/string_helpers.h"

namespace {

constexpr uint16_t SERVER_KIND = 0x3004;

xb_session* as_session(SVSESS* s) { return static_cast<xb_session*>(s); }
xb_cursor* as_cursor(SVSTMT* c) { return static_cast<xb_cursor*>(c); }

// The cursor's parameter row made current and run once.
int run_row(xb_session* s, xb_cursor* c, int32_t row) {
  sv_report_clear();
  int rc = select_param_row(c, row);
  if (rc == 0) rc = db4_exec(s, c);
  session_in_hand(s, FNC_HS_EXEC, c->text);
  return rc;
}

// The prologue of an entry that works on a session's database: clears the error state, refuses
// a missing session or argument (-1103), records the operation in hand and refuses a session
// without its database (-1201). The session, or nullptr with the code set.
xb_session* database_entry(SVSESS* session, bool arguments_given, uint16_t fnc, const char* text) {
  sv_report_clear();
  if (!session || !arguments_given) return xb_fail(XB_ERR_INVARGS, nullptr);
  xb_session* s = as_session(session);
  session_in_hand(s, fnc, text);
  return s->context ? s : xb_fail(XB_ERR_NODBOPEN, nullptr);
}

// The same for an entry on a cursor of a session: clears the error state, refuses a missing
// cursor, session or argument (-1103) and records the operation in hand with the cursor's text.
xb_cursor* cursor_entry(SVSTMT* cursor, bool arguments_given, uint16_t fnc) {
  sv_report_clear();
  if (!cursor || !cursor->session || !arguments_given) return xb_fail(XB_ERR_INVARGS, nullptr);
  xb_cursor* c = as_cursor(cursor);
  session_in_hand(as_session(c->session), fnc, c->text);
  return c;
}

}  // namespace

namespace {

// Requests' writes shared by a group: the close writes every held table out.
int close_write_group() {
  sv_report_clear();
  if (write_group_close() == 0) return 0;
  if (sv_last_error == 0) sv_last_error = XB_ERR_KIT;
  return -1;
}

}  // namespace

const sv_layout sv_backend_layout = {
    .program = "XBS_ARCV",
    .name_max = 11,       // dBASE field names
    .count_bytes = 4,
    .indicator_bytes = 2,
    .error_bytes = 4,
    .zalloc_error = XB_ERR_MEMORY,
    .set_maxrec = sv_set_maxrec,  // ring tables keep a maximum record count
    .write_group_open = write_group_open,
    .write_group_close = close_write_group,
    .clear_error = xb_error_state_clear,
};

// ---- Sessions ----------------------------------------------------------------------------------

SVSESS* sv_open(const connect_params& params) {
  sv_report_clear();
  auto* s = new (std::nothrow) xb_session{};
  if (!s) {
    sv_memory_refused();
    return nullptr;
  }
  session_in_hand(s, FNC_HS_OPEN, nullptr);
  s->client_name = params.client_name.c_str();
  sv_kit_init(+1);
  if (!attach_database(s, params.database.c_str())) {
    if (sv_last_error == 0) sv_last_error = XB_ERR_NODBOPEN;
    delete s;
    return nullptr;
  }
  // The client name the caller gave lives in params; the core points it at the session's own
  // name before every request it serves.
  s->client_name = nullptr;
  sv_server_kind(s);
  return s;
}

uint16_t sv_server_kind(SVSESS* session) {
  if (session && session->server_kind == 0) session->server_kind = SERVER_KIND;
  return SERVER_KIND;
}

int sv_close(SVSESS* session) {
  sv_report_clear();
  if (!session || !as_session(session)->context) {
    delete as_session(session);
    return 0;
  }
  xb_session* s = as_session(session);
  session_in_hand(s, FNC_HS_CLOS, nullptr);
  while (s->cursors) sv_close_cursor(s->cursors);
  detach_database(s);
  delete s;
  return 0;
}

int sv_commit(SVSESS*) {
  sv_report_clear();
  return 0;
}

int sv_rollback(SVSESS*) {
  sv_report_clear();
  return 0;
}

// ---- Cursors -----------------------------------------------------------------------------------

SVSTMT* sv_prepare_ex(SVSESS* session, char* text, SVDA* params, SVDA* results, int owns) {
  xb_session* s = database_entry(session, text != nullptr, FNC_HS_PREP, text);
  if (!s) {
    sv_release_descriptors(params, results, owns);
    return nullptr;
  }
  auto* c = new (std::nothrow) xb_cursor{};
  if (!c || !sv_cursor_set_text(c, text)) {
    delete c;
    sv_memory_refused();
    return nullptr;  // the descriptors stay the caller's
  }
  c->session = s;
  c->params = params;
  c->results = results;
  if (prepare_cursor(s, c) != 0) {
    c->params = nullptr;
    c->results = nullptr;
    release_cursor_state(s->context, &c->state);
    sv_release_descriptors(params, results, owns);
    sv_cursor_free_text(c);
    delete c;
    return nullptr;
  }
  sv_cursor_link(c);
  return c;
}

int sv_close_cursor(SVSTMT* cursor) {
  sv_report_clear();
  if (!cursor) return 0;
  xb_cursor* c = as_cursor(cursor);
  xb_session* s = as_session(c->session);
  if (s) session_in_hand(s, FNC_HS_CLST, nullptr);
  sv_cursor_release_descriptors(c);
  sv_cursor_free_text(c);
  release_cursor_state(s ? s->context : nullptr, &c->state);
  sv_cursor_unlink(c);
  delete c;
  return 0;
}

int sv_exec(SVSTMT* cursor) {
  xb_cursor* c = cursor_entry(cursor, true, FNC_HS_EXEC);
  if (!c) return -1;
  xb_session* s = as_session(c->session);
  xb_errors.last_table = c->state.table;
  if (c->params && c->params->rows != 0) {
    int32_t index = 0;
    return sv_exec_array(cursor, c->params->rows, &index);
  }
  const int rc = db4_exec(s, c) == 0 ? 0 : -1;
  if (write_group_is_open()) return rc;  // written by the group's close
  return write_out_changed_tables() == 0 ? rc : -1;
}

int sv_exec_array(SVSTMT* cursor, int32_t rows, int32_t* index) {
  xb_cursor* c = cursor_entry(cursor, index != nullptr, FNC_HS_EXEC);
  if (!c) return -1;
  xb_session* s = as_session(c->session);
  xb_errors.last_table = c->state.table;
  if (c->params) c->params->rows = rows;
  int32_t k = std::max<int32_t>(*index, 0);
  // The rows share the table's locks: what they change is written once, by the write-out below.
  for (; k < rows; ++k) {
    if (run_row(s, c, k) != 0) break;
  }
  *index = k;
  // Everything the rows changed is written before the reply (in a group, by its close, before any
  // of its replies); a failure there fails the last row, so that no row is run twice.
  if (!write_group_is_open() && write_out_changed_tables() != 0) {
    if (k == rows) *index = rows - 1;
    return -1;
  }
  if (k < rows) return -1;  // the failing row stays current; its code stays in sv_last_error
  if (rows > 0) {
    const int32_t code = sv_last_error;
    select_param_row(c, 0);
    sv_last_error = code;
  }
  return 0;
}

int sv_fetch(SVSTMT* cursor, int32_t max_rows) {
  xb_cursor* c = cursor_entry(cursor, max_rows > 0 && cursor && cursor->results, FNC_HS_FTCH);
  if (!c) return -1;
  xb_session* s = as_session(c->session);
  const int32_t wanted = std::min(max_rows, c->results->capacity);
  c->results->rows = wanted;
  const int got = fetch_rows(s, c, wanted);
  if (got < 0) return -1;
  c->results->rows = got;
  if (got < wanted) sv_last_error = XB_NOTFOUND;
  return got;
}

// ---- Describe ----------------------------------------------------------------------------------

SVDA* sv_describe(SVSESS* session, char* table) {
  xb_session* s = database_entry(session, table != nullptr, FNC_HS_DESC, table);
  if (!s) return nullptr;
  string_to_upper(table);
  return describe_table(s, table);
}

int sv_describe_sql(SVSESS* session, char* text, SVDA** params, SVDA** results) {
  xb_session* s = database_entry(session, text && params && results, FNC_HS_DSQL, text);
  if (!s) return -1;
  const int rc = describe_statement(s, text, params, results);
  if (rc != 0) return rc;
  if (SVDA* p = *params)
    for (int32_t i = 0; i < p->count; ++i) p->var[i].direction = SVDA_DIR_INPUT;
  if (SVDA* r = *results)
    for (int32_t i = 0; i < r->count; ++i) r->var[i].direction = SVDA_DIR_OUTPUT;
  return 0;
}

SVDA* sv_describe_select(SVSESS* session, char* text) {
  xb_session* s = database_entry(session, text != nullptr, FNC_HS_DSQL, text);
  return s ? exec_describe_select(s, text) : nullptr;
}

SVDA* sv_describe_unique_index(SVSESS* session, char* table) {
  xb_session* s = database_entry(session, table != nullptr, FNC_HS_UNIQ, table);
  if (!s) return nullptr;
  string_to_upper(table);
  db_context* ctx = s->context;
  if (!open_system_table(ctx, false)) return nullptr;
  if (find_table_row(ctx, table) != 0) {
    sv_last_error = XB_ERR_TBLNOTFOUND;
    return nullptr;
  }
  std::string columns;
  for (int rc = find_index_row(ctx, table, nullptr); rc == 0; rc = next_index_row(ctx, table)) {
    open_table* sys = ctx->system;
    xbase_go(sys->data, sys->remembered);
    const std::string flag = catalogue_word(sys, "UNIQFLAG");
    if (!flag.empty() && std::strchr("TYty", flag[0])) {
      columns = catalogue_word(sys, "INDX_COL");
      break;
    }
  }
  catalogue_unlock(ctx);
  if (columns.empty()) {
    sv_last_error = XB_NOTFOUND;
    return nullptr;
  }
  if (columns[0] == '+') {
    columns[0] = ' ';
    std::replace(columns.begin(), columns.end(), '+', ',');
  }
  return sv_describe_index_columns(session, columns, table, sv_describe_select);
}

int sv_set_maxrec(SVSESS* session, char* table, uint32_t max_records) {
  xb_session* s = database_entry(session, table != nullptr, FNC_HS_MAXR, nullptr);
  if (!s) return -1;
  xb_errors.last_table = nullptr;
  db_context* ctx = s->context;
  if (!open_system_table(ctx, false)) return xb_fail(XB_ERR_NODBOPEN);
  string_to_upper(table);
  // A ring would drop the engine's own rows: the catalogue tables keep every row.
  if (is_catalogue_name(table)) {
    catalogue_unlock(ctx);
    return refuse_catalogue_change(table);
  }
  if (find_table_row(ctx, table) != 0) {
    catalogue_unlock(ctx);
    return xb_fail(XB_ERR_TBLNOTFOUND);
  }
  open_table* sys = ctx->system;
  xbase_go(sys->data, sys->remembered);
  XbaseField* exp = xbase_field(sys->data, "INDX_EXP");
  if (!exp) {
    sv_latch_kit_error();
    catalogue_unlock(ctx);
    return xb_fail(XB_ERR_COLUMN);
  }
  unsigned long old_max = 0, cur = 0;
  parse_ring_text(xbase_field_text(exp), &old_max, &cur);
  xbase_assign(exp, ring_text(max_records, cur));
  if (catalogue_write_current(sys) != 0) return -1;
  for (open_table* t : ctx->tables) {
    if (t->name != table) continue;
    t->ring_max = max_records;
    t->ring_cur = std::max<unsigned long>(cur, t->ring_cur);
    t->ring_saved = cur;
  }
  catalogue_unlock(ctx);
  return 0;
}

// ---- Errors ------------------------------------------------------------------------------------

const char* sv_errmsg(SVSESS*, int32_t code) {
  engine_error_message(code);
  // A library report names files by their paths on the server: the reply names the table.
  if (code == XB_ERR_KIT) xb_set_last_text(library_text_for_reply(sv_last_text()));
  return sv_last_text().c_str();
}

sv_error_context sv_error_line(SVSESS* session, int32_t code) {
  sv_error_context context;
  if (session && sv_in_hand().session == session) context = sv_in_hand_context();
  context.logged = code != 0 && engine_status_logged(sv_report().status);
  return context;
}

std::string* sv_duplicate_detail(std::string* buffer) {
  if (!buffer || !xb_errors.last_table || sv_report().status != HSDUPLICATE) return nullptr;
  std::vector<duplicate_key_tag> tags;
  for (const index_row& row : xb_errors.last_table->indexes) {
    XbaseTag* tag = xbase_tag(xb_errors.last_table->data, row.tag);
    if (!tag || xbase_tag_unique(tag) == 0) continue;
    duplicate_key_tag cols;
    for (int col : row.columns) {
      const column_row& c = xb_errors.last_table->columns[size_t(col)];
      cols.push_back({c.name, xbase_field_text(c.field)});
    }
    tags.push_back(std::move(cols));
  }
  *buffer = duplicate_detail_text(tags);
  return buffer->empty() ? nullptr : buffer;
}

std::string* sv_error_detail(std::string* buffer) { return sv_duplicate_detail(buffer); }

// The library starts with the first session; registration only switches the periodic close on.
int sv_start() {
  sv_report_clear();
  engine_periodic_close(true);
  return 0;
}

// At the stop the sessions are closed already: the directories' lock files go with the library.
void sv_shutdown() {
  engine_periodic_close(false);
  unlock_database_directories();
  sv_kit_init(-1);
}
