// FNC_HS_PREP: a statement text prepared in a session, answered with a statement handle and the
// statement's kind. The re-prepare of an idle-closed cursor lives with the statements
// (stmt_revive), which prepares the shared statement's stored text again without a reply.
#include <algorithm>
#include <string>

#include "core/aliases/aliases.h"
#include "core/aliases/backend_failure.h"
#include "core/handlers/handler_replies.h"
#include "core/handlers/hist_request.h"
#include "core/handlers/order_directions.h"
#include "core/protocol/client_handles.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/request_limits.h"
#include "core/protocol/request_traces.h"
#include "core/protocol/svda_wire.h"
#include "core/sessions/push_links.h"
#include "core/sessions/sessions.h"
#include "core/sessions/statement_rewrite.h"
#include "core/sessions/statements.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/statement_kind.h"

namespace {

// The PREP reply: the handle and kind, or handle 0 and kind 0 when nothing was prepared. A head
// written before (a back-end error) stays; the caller reserved the 6 bytes before it.
int reply_prepared(uint32_t id, uint32_t handle, int kind) {
  uint8_t* at = reply_cursor();
  if (!at) return -1;
  wire_writer out(at, reply_room());
  out.u32(handle);
  out.u16(static_cast<uint16_t>(kind));
  return send_reply(id, out.pos);
}

// The request descriptors over the described ones: results first, then parameters. 0, or the
// status answered (both descriptors destroyed).
int read_request_descriptors(le_reader& in, SVDA*& params, int32_t& param_capacity, SVDA*& results,
                             int32_t& result_capacity) {
  const int r = decode_descriptor(in, results);
  const int p = r < 0 ? r : decode_descriptor(in, params);
  // Bytes after the descriptors: the body is not the one the client meant.
  if (r >= 0 && p >= 0 && in.left() == 0) {
    result_capacity = r;
    param_capacity = p;
    return 0;
  }
  svda_destroy(params);
  svda_destroy(results);
  params = results = nullptr;
  const int failed = r < 0 ? r : p < 0 ? p : SVDA_WIRE_BAD;
  return failed == SVDA_WIRE_NOMEM ? answer_no_memory() : answer_bad_body(FNC_HS_PREP);
}

}  // namespace

int hist_prepare(uint32_t id, hist_request& r) {
  auto* session = static_cast<HSOPEN*>(r.record);
  if (const int rc = session_ensure_connection(session, FNC_HS_PREP); rc != 0) {
    // No connection to prepare on: the client learns why instead of waiting for a reply.
    reply_reserve(0);
    reply_backend_failure(session->connection, session, FNC_HS_PREP);
    send_reply(id, reply_cursor());
    return rc;
  }
  SVSESS* connection = session->connection;

  prepare_request request;
  request.session = session;
  request.client_value = r.fields.value;
  request.text = r.fields.text[0];
  request.client_mailbox = r.reply_mailbox;
  request.historian_mailbox = r.historian_mailbox;
  request.client_task = r.sender;
  // The descriptors are read now: the reply buffer shares its memory with the request body.
  le_reader body(r.rest, r.rest_length);

  const int kind = statement_kind(request.text.c_str());
  strip_order_directions(session->alias ? session->alias->ini : nullptr, request.text.data());
  int rewrite_status = 0;
  const char* rewritten_at = rewrite_log_register(request.text.c_str(), kind, &rewrite_status);
  if (rewrite_status == -1) return answer_no_memory();
  if (rewrite_status != 0 || !rewritten_at) {
    const std::string text = msgcat_format("ERR_REGISTER", request.text);
    report_request_error(HSDBERROR, sv_last_error, text.c_str());
    return HSDBERROR;
  }
  // The rewrite buffer is overwritten by the next rewrite; the back-end may change its copy.
  const std::string rewritten = rewritten_at;

  SVDA* params = nullptr;
  SVDA* results = nullptr;
  std::string described = rewritten;
  if (sv_describe_sql(connection, described.data(), &params, &results) != 0) {
    svda_destroy(params);
    svda_destroy(results);
    reply_reserve(6);
    reply_backend_failure(connection, session, FNC_HS_PREP);
    reply_prepared(id, 0, 0);
    return -1;
  }
  int32_t param_capacity = 0;
  int32_t result_capacity = 0;
  if (const int rc = read_request_descriptors(body, params, param_capacity, results, result_capacity); rc != 0)
    return rc;
  if (trace_dumps_on()) {
    trace_descriptor("PARAMSDA", params, param_capacity);
    trace_descriptor("RESULTDA", results, result_capacity);
  }
  // A "register " statement's results hold one row whatever the request asks.
  const uint64_t buffer_bytes = descriptor_buffer_bytes(params, param_capacity) +
                                descriptor_buffer_bytes(results, kind == STATEMENT_REGISTER ? 1 : result_capacity);
  const int32_t rows =
      std::max(param_capacity, kind == STATEMENT_REGISTER ? std::min(result_capacity, 1) : result_capacity);
  if (const int rc = answer_buffer_limits(session, buffer_bytes, rows); rc != 0) {
    svda_destroy(params);
    svda_destroy(results);
    return rc;
  }

  HSPREP* statement = stmt_new();
  if (!statement) {
    svda_destroy(params);
    svda_destroy(results);
    return answer_no_memory();
  }
  const int rc = stmt_prepare(session, statement, request.text.c_str(), rewritten.c_str(), kind, params,
                              param_capacity, results, result_capacity);
  if (rc == HSMEMORY) {
    stmt_free(nullptr, statement);
    return answer_no_memory();
  }
  if (rc == 0) {
    statement->buffer_bytes = buffer_bytes;
    session->buffer_bytes += buffer_bytes;
  }
  if (rc != 0) {
    // The back-end refused the text it had described (it destroyed the descriptors). The refusal
    // is the statement's own unless the failure itself says the connection cannot serve, which
    // the error reply's fatal check tells from what the back-end reported.
    stmt_free(nullptr, statement);
    reply_reserve(6);
    reply_backend_failure(connection, session, FNC_HS_PREP);
    reply_prepared(id, 0, 0);
    return -1;
  }
  if (link_statement(request, statement) != 0) {
    stmt_close(statement, HS_CLOSE_STMT);
    return answer_no_memory();
  }
  const client_handle handle = handle_alloc(statement);
  if (handle == 0) {
    stmt_close(statement, HS_CLOSE_STMT);
    const std::string text = msgcat_format("ERR_HSMAXOPENS", static_cast<int>(HANDLE_TABLE_MAX));
    report_request_error(HSMAXOPENS, 0, text.c_str());
    return HSMAXOPENS;
  }
  statement->handle = handle;
  reply_reserve(6);
  reply_prepared(id, handle, kind);
  return 0;
}
