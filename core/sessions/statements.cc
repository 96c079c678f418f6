// Statement handles and the shared statement cache: identical parameterised statements on one
// connection use one cursor whose descriptors belong to the shared statement; cursors closed by
// the idle sweep or a disable are prepared again (or cloned onto another connection) on demand.
#include "core/sessions/statements.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/backend/backend_kit.h"
#include "core/backend/row_pool.h"
#include "core/base/task_options.h"
#include "core/sessions/push_links.h"
#include "core/sessions/session_records.h"
#include "core/sessions/statement_rewrite.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"

namespace {

// The process's shared statements and the core's own cursors of "register " statements, each list
// newest first.
struct statement_lists {
  PREPSQL* shared = nullptr;  // chained through PREPSQL::next
  // Chained through SVSTMT::next; a back-end's cursor list (SVSESS::cursors) never holds one.
  SVSTMT* registers = nullptr;
};

// One set of lists per process, built on first use and shared by every caller in this file.
statement_lists& lists() {
  static statement_lists l;
  return l;
}

// Only the first byte is cleared, so the tag no longer matches and a stale pointer to the freed
// record is refused.
void tag_clear(char* tag) { tag[0] = '\0'; }

// A null text is copied as an empty one; zalloc zeroes the block, so the terminator is already
// there. Null only when the allocation fails.
char* text_copy(const char* text) {
  const size_t n = std::strlen(text ? text : "");
  auto* copy = static_cast<char*>(zalloc(n + 1));
  if (copy && n) std::memcpy(copy, text, n);
  return copy;
}

// Writes only at a log level above 0 with a log file open; at most 40 characters of the text are
// shown, padded to 40.
void trace_shared(const char* what, const PREPSQL* p) {
  if (hist_options().log_level <= 0 || !log_file()) return;
  std::fprintf(log_file(), "%s %s PREPSTMT %p %40.40s\n", log_time_text(), what, static_cast<const void*>(p),
               p->text ? p->text : "");
  std::fflush(log_file());
}

// The statement's row-buffer charge leaves the session with it; the subtraction is clamped, so a
// session charged 100 bytes with a statement of 150 ends at 0 rather than wrapping. A statement
// not on the list is left as it was, charge included.
void unlink_from_session(HSOPEN* session, HSPREP* statement) {
  if (!session) return;
  for (HSPREP** link = &session->statements; *link; link = &(*link)->next) {
    if (*link == statement) {
      *link = statement->next;
      statement->next = nullptr;
      session->buffer_bytes -= std::min(session->buffer_bytes, statement->buffer_bytes);
      statement->buffer_bytes = 0;
      return;
    }
  }
}

// A new cursor for the statement text: a core-made one for "register " statements, which gets its
// text copy here, else the back-end's, which holds its own. The core tags it.
SVSTMT* open_cursor(SVSESS* connection, int kind, const char* rewritten, SVDA* params, SVDA* results, int owns) {
  SVSTMT* cursor = nullptr;
  if (kind == STATEMENT_REGISTER) {
    cursor = register_stmt_new(connection, params, results);
    if (cursor) sv_cursor_set_text(cursor, rewritten);
  } else {
    char* text = text_copy(rewritten);  // the back-end may change the text it is given
    if (!text) return nullptr;
    // owns is 1 only from stmt_prepare; reprepare and stmt_clone pass 0 because their descriptors
    // stay with the shared statement.
    cursor = sv_prepare_ex(connection, text, params, results, owns);
    mem_free(text);
  }
  if (!cursor) return nullptr;
  std::memcpy(cursor->tag, SV_CURSOR_TAG, sizeof SV_CURSOR_TAG);
  return cursor;
}

// Closes a cursor that no statement of its shared statement uses any more.
void close_cursor(PREPSQL* shared, SVSTMT* cursor, int kind) {
  // The shared statement forgets its connection either way, but its cursor only when it is the one
  // being closed.
  tag_clear(cursor->tag);
  if (shared) {
    shared->connection = nullptr;
    if (shared->cursor == cursor) shared->cursor = nullptr;
  }
  if (kind == STATEMENT_REGISTER) register_stmt_free(cursor);
  else sv_close_cursor(cursor);
}

// The statement leaves its shared statement (state set by the caller); the cursor is closed when
// no active statement is left on it.
void leave_shared(HSPREP* statement) {
  PREPSQL* shared = statement->shared;
  if (!shared) return;
  // Kept before stmt_detach, which may null shared->cursor while the cursor still has to be closed
  // here.
  SVSTMT* cursor = shared->cursor;
  stmt_detach(shared, statement);
  // Closed when no reference is left, or when detach dropped the cursor because no reference is
  // still open (e.g. two statements, one closing and the other idle).
  if (cursor && (!shared->refs || !shared->cursor)) close_cursor(shared, cursor, statement->kind);
}

// Conversion buffers from the row pool are left to it; every pointer is cleared, so a second pass
// frees nothing twice.
void free_conv(SVDA* d) {
  if (!d) return;
  for (int32_t i = 0; i < d->count; ++i) {
    svda_var& v = d->var[i];
    if (v.conv && !sv_pool_owns(v.conv)) mem_free(v.conv);
    v.conv = nullptr;
  }
}

// The statement's text for the back-end.
const char* rewritten_text(const HSPREP* statement, const char* text) {
  // Kinds other than log and register come back unchanged; a rewritten text lives in the shared
  // rewrite buffer, so it is used at once by open_cursor.
  int status = 0;
  const char* r = rewrite_log_register(text, statement->kind, &status);
  return status == 0 ? r : nullptr;
}

// Precondition: the shared statement has no cursor. The new cursor goes on the session's current
// connection over the shared descriptors, and shared_stmt_link fills the empty cursor and
// connection.
int reprepare(HSPREP* statement) {
  PREPSQL* shared = statement->shared;
  SVSESS* connection = statement->session->connection;
  const char* rewritten = rewritten_text(statement, shared->text);
  if (!rewritten) return -1;
  SVSTMT* cursor = open_cursor(connection, statement->kind, rewritten, shared->params, shared->results, 0);
  if (!cursor) return -1;
  return shared_stmt_link(shared, statement, cursor);
}

// Moves the statement off a shared statement whose cursor is on another connection: it leaves as
// CLOSING, so its reference is removed and shared is nulled, then it is marked REENABLED.
int stmt_clone(PREPSQL* shared, HSPREP* statement) {
  if (statement->shared == shared) {
    statement->state = HS_STATE_CLOSING;
    leave_shared(statement);
    statement->state = HS_STATE_REENABLED;
    statement->shared = nullptr;
  }
  auto* fresh = static_cast<PREPSQL*>(zalloc(sizeof(PREPSQL)));
  if (!fresh) {
    // The statement now has no shared statement, which stmt_revive later answers with -1.
    shared_stmt_free_if_unused(shared);
    return -1;
  }
  std::memcpy(fresh->tag, PREPSQL_TAG, sizeof PREPSQL_TAG);
  fresh->kind = shared->kind;
  fresh->text = text_copy(shared->text);
  bool ok = fresh->text != nullptr;
  if (ok && shared->results) {
    fresh->results = svda_clone(shared->results);
    ok = fresh->results && sv_alloc_rows(fresh->results, shared->results->capacity) == 0;
  }
  if (ok && shared->params) {
    fresh->params = svda_clone(shared->params);
    const int32_t cap = shared->params->capacity;
    // Parameter rows use svda_alloc_rows beside result columns and sv_alloc_rows without them, as
    // in stmt_prepare.
    ok = fresh->params && (fresh->results ? svda_alloc_rows(fresh->params, cap) : sv_alloc_rows(fresh->params, cap)) == 0;
    // Beside result columns the parameters' buffers are the statement's own and keep its last
    // EXEC's rows, which a FTCH runs again: the clone takes them before the old statement goes.
    if (ok && fresh->results) ok = svda_copy_values(fresh->params, shared->params, shared->params->rows) == 0;
  }
  // The old shared statement may be freed here even when the clone failed; the values it held were
  // copied just above.
  shared_stmt_free_if_unused(shared);
  if (!ok) {
    svda_destroy(fresh->params);
    svda_destroy(fresh->results);
    mem_free(fresh->text);
    mem_free(fresh);
    return -1;
  }
  fresh->next = lists().shared;
  lists().shared = fresh;
  trace_shared("OPENED", fresh);
  SVSESS* connection = statement->session->connection;
  fresh->connection = connection;
  const char* rewritten = rewritten_text(statement, fresh->text);
  SVSTMT* cursor =
      rewritten ? open_cursor(connection, statement->kind, rewritten, fresh->params, fresh->results, 0) : nullptr;
  // A clone without a cursor is still linked below, so the statement keeps it and the next revive
  // prepares it again.
  if (!cursor) fresh->connection = nullptr;
  if (shared_stmt_link(fresh, statement, cursor) != 0 || !cursor) return -1;
  return 0;
}

}  // namespace

PREPSQL* shared_stmt_list() { return lists().shared; }

// Zeroed, so state is HS_STATE_OPEN and nothing is linked until stmt_prepare.
HSPREP* stmt_new() {
  auto* s = static_cast<HSPREP*>(zalloc(sizeof(HSPREP)));
  if (s) std::memcpy(s->tag, HSPREP_TAG, sizeof HSPREP_TAG);
  return s;
}

// The shared statement is not touched: callers such as stmt_close leave it first.
void stmt_free(HSOPEN* session, HSPREP* statement) {
  link_unlink_statement(statement);
  unlink_from_session(session, statement);
  if (statement->handle && sessions_hooks().handle_release)
    sessions_hooks().handle_release(statement->handle, statement);
  tag_clear(statement->tag);
  mem_free(statement);
}

// Shapes only: count, then each variable's type and width; a null on either side never matches.
bool params_equal(const SVDA* a, const SVDA* b) {
  if (!a || !b || a->count != b->count) return false;
  for (int32_t i = 0; i < a->count; ++i)
    if (a->var[i].type != b->var[i].type || a->var[i].width != b->var[i].width) return false;
  return true;
}

// Only parameterised statements without result columns are shared, and only on the session's own
// open connection with the exact text (case counts). A hit resets the idle count.
PREPSQL* shared_stmt_find(const HSOPEN* session, const char* text, const SVDA* params, const SVDA* results) {
  if (!params || results || !session || !session->connection || !text) return nullptr;
  for (PREPSQL* p = lists().shared; p; p = p->next) {
    if (p->connection != session->connection || !p->cursor || std::strcmp(p->text, text) != 0) continue;
    if (p->results || !params_equal(p->params, params)) continue;
    p->idle = 0;
    return p;
  }
  return nullptr;
}

// The shared statement, its first reference and the text copy are made together or not at all;
// connection and descriptors come from the cursor.
int shared_stmt_new(PREPSQL** out, HSPREP* statement, SVSTMT* cursor, const char* text) {
  auto* p = static_cast<PREPSQL*>(zalloc(sizeof(PREPSQL)));
  auto* ref = static_cast<HSPREPS*>(zalloc(sizeof(HSPREPS)));
  char* copy = text_copy(text);
  if (!p || !ref || !copy) {
    mem_free(p);
    mem_free(ref);
    mem_free(copy);
    return -1;
  }
  std::memcpy(p->tag, PREPSQL_TAG, sizeof PREPSQL_TAG);
  std::memcpy(ref->tag, HSPREPS_TAG, sizeof HSPREPS_TAG);
  p->kind = statement->kind;
  p->connection = cursor->session;
  p->cursor = cursor;
  p->params = cursor->params;
  p->results = cursor->results;
  p->text = copy;
  ref->statement = statement;
  p->refs = ref;
  statement->shared = p;
  p->next = lists().shared;
  lists().shared = p;
  trace_shared("OPENED", p);
  if (out) *out = p;
  return 0;
}

// A statement already linked gets no second reference, so reprepare relinks without duplicates;
// connection and cursor are only filled when empty.
int shared_stmt_link(PREPSQL* shared, HSPREP* statement, SVSTMT* cursor) {
  if (statement->shared != shared) {
    auto* ref = static_cast<HSPREPS*>(zalloc(sizeof(HSPREPS)));
    if (!ref) return -1;
    std::memcpy(ref->tag, HSPREPS_TAG, sizeof HSPREPS_TAG);
    ref->statement = statement;
    ref->next = shared->refs;
    shared->refs = ref;
    statement->shared = shared;
  }
  if (!shared->connection && cursor) shared->connection = cursor->session;
  if (!shared->cursor) shared->cursor = cursor;
  shared->idle = 0;
  shared->kind = statement->kind;
  return 0;
}

// Only a CLOSING statement loses its reference; idle and disabled ones keep theirs so they can be
// revived. 0 while any reference is still open; else 1, after the cursor is made to give up the
// descriptors.
int shared_stmt_unref(PREPSQL* shared, HSPREP* statement) {
  if (statement->state == HS_STATE_CLOSING) {
    for (HSPREPS** link = &shared->refs; *link; link = &(*link)->next) {
      if ((*link)->statement != statement) continue;
      HSPREPS* gone = *link;
      *link = gone->next;
      tag_clear(gone->tag);
      mem_free(gone);
      break;
    }
  }
  for (HSPREPS* r = shared->refs; r; r = r->next)
    if (r->statement->state == HS_STATE_OPEN) return 0;
  if (SVSTMT* c = shared->cursor) {
    // The cursor is about to be closed: it must not destroy descriptors that stay here.
    c->params = nullptr;
    c->results = nullptr;
    free_conv(shared->params);
    free_conv(shared->results);
  }
  return 1;
}

// With no open reference but some left, the cursor is dropped so the next revive prepares again; a
// statement not closing keeps its shared pointer for that.
void stmt_detach(PREPSQL* shared, HSPREP* statement) {
  if (shared_stmt_unref(shared, statement) == 1 && shared->refs) shared->cursor = nullptr;
  if (statement->state == HS_STATE_CLOSING) statement->shared = nullptr;
}

// Null and still-referenced shared statements are left alone.
void shared_stmt_free_if_unused(PREPSQL* shared) {
  if (!shared || shared->refs) return;
  trace_shared("CLOSED", shared);
  for (PREPSQL** link = &lists().shared; *link; link = &(*link)->next) {
    if (*link == shared) {
      *link = shared->next;
      break;
    }
  }
  tag_clear(shared->tag);
  sv_release_descriptors(shared->params, shared->results, 1);
  mem_free(shared->text);
  mem_free(shared);
}

int stmt_prepare(HSOPEN* session, HSPREP* statement, const char* text, const char* rewritten, int kind,
                 SVDA* params, int32_t param_capacity, SVDA* results, int32_t result_capacity) {
  statement->kind = static_cast<int16_t>(kind);
  statement->session = session;
  // stmt_prepare owns params and results: they are released whenever they are not handed to a
  // cursor.
  auto drop = [&]() { sv_release_descriptors(params, results, 1); };
  PREPSQL* shared = nullptr;
  SVSTMT* cursor = nullptr;
  if (kind != STATEMENT_REGISTER) {
    shared = shared_stmt_find(session, text, params, results);
    // Same text and shape is not enough: a different parameter capacity gets its own cursor.
    if (shared && shared->params->capacity != param_capacity) shared = nullptr;
  }
  if (shared) {
    cursor = shared->cursor;
    if (hist_options().log_level > 0 && log_file()) {
      std::fprintf(log_file(), "SHARING PREPSTMT %p SV_STMT_ID %p\n", static_cast<void*>(shared),
                   static_cast<void*>(cursor));
      std::fflush(log_file());
    }
    // The shared statement's descriptors are used, so the caller's are released.
    drop();
  } else {
    if (results && result_capacity != 0) {
      // A core-made register cursor gets one result row whatever capacity was asked.
      const int rc = kind == STATEMENT_REGISTER ? svda_alloc_rows(results, 1) : sv_alloc_rows(results, result_capacity);
      if (rc != 0) return drop(), HSMEMORY;
    }
    if (params && param_capacity != 0) {
      const int rc = results ? svda_alloc_rows(params, param_capacity) : sv_alloc_rows(params, param_capacity);
      if (rc != 0) return drop(), HSMEMORY;
    }
    cursor = open_cursor(session->connection, kind, rewritten, params, results, 1);
    if (!cursor) {
      if (kind == STATEMENT_REGISTER) return drop(), HSMEMORY;
      return -1;  // the back-end destroyed the descriptors
    }
  }
  // Listed before linking so that a failed link can be undone by unlink_from_session.
  statement->state = HS_STATE_OPEN;
  statement->next = session->statements;
  session->statements = statement;
  const int rc = shared ? shared_stmt_link(shared, statement, cursor) : shared_stmt_new(nullptr, statement, cursor, text);
  if (rc != 0) {
    unlink_from_session(session, statement);
    if (!shared) close_cursor(nullptr, cursor, kind);  // its descriptors go with it
    return HSMEMORY;
  }
  return 0;
}

void stmt_close(HSPREP* statement, int mode) {
  // HS_CLOSE_STMT equals HS_STATE_CLOSING (2), so a mode-2 close removes the reference; modes 3
  // and 4 keep it.
  statement->state = static_cast<uint32_t>(mode);
  // Saved because leave_shared nulls statement->shared for a closing statement.
  PREPSQL* shared = statement->shared;
  leave_shared(statement);
  if (mode == HS_CLOSE_STMT) stmt_free(statement->session, statement);
  shared_stmt_free_if_unused(shared);
}

// Resets the session's idle count even when it then refuses.
int stmt_revive(HSPREP* statement, int function_code) {
  HSOPEN* session = statement->session;
  session->idle = 0;
  if (statement->state == HS_STATE_DISABLED) return HSDISABLED;
  // FNC_HS_CLST needs no cursor, so nothing is reopened for it.
  if (function_code == FNC_HS_CLST) return 0;
  // A session whose connection was closed gets it back before its cursor is prepared again.
  if (!session->connection && session_ensure_connection(session, function_code) != 0) return 17;
  PREPSQL* shared = statement->shared;
  if (!shared) return -1;  // a clone that could not even be made
  // No cursor: prepare again; cursor on another connection: clone; else only the state returns to
  // open.
  if (!shared->cursor) {
    if (reprepare(statement) != 0) return -1;
  } else if (shared->connection != session->connection) {
    if (stmt_clone(shared, statement) != 0) return -1;
  }
  statement->state = HS_STATE_OPEN;
  return 0;
}

void stmt_idle_sweep() {
  const int limit = hist_options().statement_idle_limit;
  if (limit <= 0) return;
  for (PREPSQL* p = lists().shared; p;) {
    // Taken first because stmt_close may free p.
    PREPSQL* next = p->next;
    // Register statements and ones without a cursor are never counted; with limit 3 the third tick
    // after the last use closes the cursor.
    if (p->cursor && p->kind != STATEMENT_REGISTER && ++p->idle >= limit && p->refs) {
      for (HSPREPS* r = p->refs; r; r = r->next) r->statement->state = HS_STATE_IDLE;
      if (hist_options().log_level > 0 && log_file()) {
        std::fprintf(log_file(), "%s LRUCL PREPSTMT (%d) %p %40.40s\n", log_time_text(), p->idle,
                     static_cast<void*>(p), p->text);
        std::fflush(log_file());
      }
      // Every reference is idle, so unref returns 1, the cursor is dropped and closed, and the
      // references keep the shared statement alive.
      stmt_close(p->refs->statement, HS_STATE_IDLE);
    }
    p = next;
  }
}

// A core-made cursor on the registers list; the back-end never sees it. Null without a connection.
SVSTMT* register_stmt_new(SVSESS* connection, SVDA* params, SVDA* results) {
  if (!connection) return nullptr;
  auto* c = static_cast<SVSTMT*>(zalloc(sizeof(SVSTMT)));
  if (!c) return nullptr;
  c->params = params;
  c->results = results;
  c->session = connection;
  c->next = lists().registers;
  lists().registers = c;
  return c;
}

SVSTMT* register_cursor_list() { return lists().registers; }

// A cursor not on the list is still released and freed.
void register_stmt_free(SVSTMT* cursor) {
  if (!cursor) return;
  for (SVSTMT** link = &lists().registers; *link; link = &(*link)->next) {
    if (*link == cursor) {
      *link = cursor->next;
      break;
    }
  }
  sv_cursor_release_descriptors(cursor);
  sv_cursor_free_text(cursor);
  mem_free(cursor);
}
