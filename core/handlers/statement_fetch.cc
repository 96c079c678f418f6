// FNC_HS_FTCH: the next block of result rows of an executed statement; fewer rows than asked come
// with status 8 (end of data). A statement whose cursor was closed under a fetch in progress
// answers status 14; one with result columns closed after an EXEC is executed again, with that
// EXEC's parameter rows, before it fetches.
#include <cstdio>
#include <string>

#include "core/aliases/backend_failure.h"
#include "core/base/task_options.h"
#include "core/base/task_status.h"
#include "core/handlers/handler_replies.h"
#include "core/handlers/hist_request.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/svda_wire.h"
#include "core/sessions/sessions.h"
#include "core/sessions/statements.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"
#include "lib/msg_format.h"
#include "lib/statement_kind.h"

namespace {

const char* statement_text(const HSPREP* statement) {
  return statement->shared && statement->shared->text ? statement->shared->text : "";
}

int answer_closed(const HSPREP* statement) {
  // The log gets the statement's text; the reply does not carry it.
  const std::string text = report_statement_closed(statement->state == HS_STATE_IDLE, statement->session->client_name,
                                                   statement_text(statement));
  report_request_error(HSDISABLED, 0, text.c_str());
  return HSDISABLED;
}

// The back-end's failure as the whole reply.
int answer_failure(uint32_t id, HSOPEN* session) {
  reply_reserve(0);
  const int16_t status = reply_backend_failure(session->connection, session, FNC_HS_FTCH);
  send_reply(id, reply_cursor());
  return status;
}

// Completes the FTCH request trace line, which the dispatcher leaves open: with the rows found,
// or (a fetch that never ran) just its line end, so the next line starts on a line of its own.
void trace_fetched(int n, bool fetched = true) {
  const hist_settings& o = hist_options();
  char text[32] = "\n";
  if (fetched) std::snprintf(text, sizeof text, " FETCHED %d\n", n);
  if (o.console_level >= 2) {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
  if (o.log_level >= 2 && log_file()) {
    std::fputs(text, log_file());
    std::fflush(log_file());
  }
}

// An empty block with the end-of-data status.
int answer_no_rows(uint32_t id) {
  reply_reserve(2);
  reply_put_status(0, msgcat_format("ERR_HSENDOFFETCH").c_str(), FNC_HS_FTCH, HSENDOFFETCH);
  uint8_t* at = reply_cursor();
  if (!at) return answer_no_memory();
  wire_writer out(at, reply_room());
  out.u16(0);
  send_reply(id, out.pos);
  return HSENDOFFETCH;
}

}  // namespace

int hist_fetch(uint32_t id, hist_request& r) {
  auto* statement = static_cast<HSPREP*>(r.record);
  HSOPEN* session = statement->session;
  // A maximum of 0 is the back-end's to refuse (invalid arguments), not a request for one row.
  const int32_t maximum = r.fields.count;

  // Its cursor is the core's own: a "register " statement has no rows to fetch.
  if (statement->kind == STATEMENT_REGISTER) {
    trace_fetched(0);
    return answer_no_rows(id);
  }

  bool execute_again = false;
  if (statement->state == HS_STATE_IDLE || statement->state == HS_STATE_REENABLED) {
    if (statement->last_request == FNC_HS_FTCH) {
      trace_fetched(0, false);
      return answer_closed(statement);
    }
    // Executed again only to make its result rows anew: a statement without result columns (a
    // "log " statement, an INSERT) has none to make, and running it again would store its last
    // rows a second time.
    const SVDA* results = statement->shared ? statement->shared->results : nullptr;
    execute_again = statement->last_request == FNC_HS_EXEC && results && results->count > 0;
    // It runs again with its last EXEC's parameter rows; without them (an EXEC of no row) it would
    // make rows of other values, so the client is told to execute it again.
    if (execute_again && svda_lacks_rows(statement->shared->params)) {
      trace_fetched(0, false);
      return answer_closed(statement);
    }
  }
  if (const int rc = stmt_revive(statement, FNC_HS_FTCH); rc != 0) {
    trace_fetched(0, false);
    // The client is answered rather than left waiting.
    if (rc == HSDISABLED) {
      const std::string text = report_message("HSDISABLED", std::string(session->alias_name));
      report_request_error(HSDISABLED, 0, text.c_str());
      return HSDISABLED;
    }
    return answer_failure(id, session);
  }
  PREPSQL* shared = statement->shared;
  SVSTMT* cursor = shared->cursor;
  shared->idle = 0;
  statement->last_request = FNC_HS_FTCH;

  if (execute_again && sv_exec(cursor) != 0) {
    trace_fetched(0, false);
    return answer_failure(id, session);
  }
  const int n = sv_fetch(cursor, maximum);
  trace_fetched(n);
  if (n < 0) return answer_failure(id, session);

  const SVDA* results = cursor->results;
  reply_reserve(static_cast<uint32_t>(2 + rows_encoded_size(results, n)));
  const int16_t status = reply_backend_error(session->connection, session, FNC_HS_FTCH);
  uint8_t* at = reply_cursor();
  if (!at) return answer_no_memory();
  wire_writer out(at, reply_room());
  out.u16(static_cast<uint16_t>(n));
  if (!encode_rows(out, results, n)) {
    // Rows the descriptor cannot carry: an empty block under an error head, never a torn one.
    reply_reserve(0);
    reply_put_status(0, "", FNC_HS_FTCH, HSDBERROR);
    send_reply(id, reply_cursor());
    return HSDBERROR;
  }
  send_reply(id, out.pos);
  return status;
}
