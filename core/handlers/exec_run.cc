// The back-end calls of an EXEC and where a batch goes on after a failed row.
#include "core/handlers/exec_run.h"

#include <cstdint>

#include "core/backend/backend.h"
#include "core/sessions/sessions.h"
#include "core/sessions/transactions.h"
#include "lib/sql_text.h"
#include "lib/statement_kind.h"
#include "lib/string_helpers.h"

namespace {

// DDL is committed at once, so a later rollback of the session never undoes a table definition.
bool is_definition(const char* text) {
  return text_starts_nocase(text, "CREATE ") || text_starts_nocase(text, "DROP ") || text_starts_nocase(text, "ALTER ");
}

// A query reads rows and leaves none waiting for a commit: a session that only read since its last
// COMM has nothing an outage can take from it.
bool reads_only(const HSPREP* statement) {
  const SVSTMT* cursor = statement->shared->cursor;
  return statement->kind == STATEMENT_SQL && cursor->results && cursor->results->count > 0 &&
         sql_verb(cursor->text) == SQL_VERB_SELECT;
}

// The rows after the failed block row i run again as a block of their own, from row 0. False, and
// nothing moved, when a "log " statement has no room to keep the request's rows: the block then
// goes on from the next row instead.
bool restart_after(const HSPREP* statement, exec_block& block, int32_t i, int32_t* left, int32_t* shifted) {
  const int32_t after = i + 1;
  if (statement->kind == STATEMENT_LOG && !block.original.keep(block.params, block.rows)) return false;
  for (int32_t k = after; k < *left; ++k) svda_move_values(block.params, k - after, k);
  *shifted += after;
  *left -= after;
  return true;
}

}  // namespace

void exec_once(HSPREP* statement, exec_outcome& out) {
  HSOPEN* session = statement->session;
  SVSTMT* cursor = statement->shared->cursor;
  if (sv_exec(cursor) != 0) {
    out.last = take_failure(session);
    out.failures = 1;
  } else if (!reads_only(statement)) {
    transaction_note_work(session);
  }
  if (is_definition(cursor->text)) session_commit_unasked(session->connection);
}

void run_block(HSPREP* statement, exec_block& block, exec_outcome& out) {
  HSOPEN* session = statement->session;
  SVSTMT* cursor = statement->shared->cursor;
  const int32_t failed_before = out.failures;  // the rows that failed without running
  int32_t i = 0;
  int32_t left = block.runnable;  // rows of the block being run
  int32_t shifted = 0;            // rows moved out of the front by restarts
  while (i < left && out.failures < block.rows) {
    const int32_t from = i;
    const int result = sv_exec_array(cursor, left, &i);
    if (result == 0) break;
    if (i < 0 || i >= left) {
      fail_lost_rows(out, session, block, shifted, from, left);
      break;
    }
    const uint8_t action = fail_row(out, session, cursor, block.request_row(shifted + i), i, result);
    if (action == SV_EXEC_STOP) break;
    if (action == SV_EXEC_RESTART && restart_after(statement, block, i, &left, &shifted)) {
      i = 0;
      continue;
    }
    ++i;
  }
  if (out.failures - failed_before < block.runnable && !reads_only(statement)) transaction_note_work(session);
}
