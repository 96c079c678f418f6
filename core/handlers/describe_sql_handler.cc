// DSQL: the parameters and result columns of a statement text, answered as two reply descriptors
// (parameters first); SQL client tasks get direction and nullable in the class words.
#include <cstring>
#include <string>

#include "core/aliases/aliases.h"
#include "core/aliases/backend_failure.h"
#include "core/backend/backend.h"
#include "core/handlers/describe_attributes.h"
#include "core/handlers/handler_replies.h"
#include "core/handlers/hist_request.h"
#include "core/handlers/order_directions.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/request_traces.h"
#include "core/protocol/svda_wire.h"
#include "core/sessions/sessions.h"
#include "core/sessions/statement_rewrite.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/statement_kind.h"

namespace {

// The SQL client tasks, which read direction and nullable from the class word's high byte.
bool sql_client(const HSOPEN* session) {
  return std::strcmp(session->client_name, "DBQUERY") == 0 || std::strcmp(session->client_name, "TAGQUERY") == 0;
}

}  // namespace

int hist_describe_sql(uint32_t id, hist_request& r) {
  auto* session = static_cast<HSOPEN*>(r.record);
  if (session_ensure_connection(session, FNC_HS_DSQL) != 0) return HSDBERROR;  // the re-open answered
  SVSESS* connection = session->connection;
  std::string& text = r.fields.text[0];
  const int kind = statement_kind(text.c_str());
  strip_order_directions(session->alias ? session->alias->ini : nullptr, text.data());
  int rewrite_status = 0;
  const char* rewritten = rewrite_log_register(text.c_str(), kind, &rewrite_status);
  if (rewrite_status == HSDBERROR) {
    std::string message = msgcat_format("ERR_REGISTER", text);
    report_request_error(HSDBERROR, sv_last_error, message.c_str());
    return HSDBERROR;
  }
  if (rewrite_status != 0 || !rewritten) return answer_no_memory();
  // The back-end may change the text it is given: hand it a copy.
  std::string backend_text = rewritten;
  SVDA* params_raw = nullptr;
  SVDA* results_raw = nullptr;
  const int rc = sv_describe_sql(connection, backend_text.data(), &params_raw, &results_raw);
  svda_ptr params(params_raw), results(results_raw);
  if (rc != 0) {
    reply_reserve(0);
    reply_backend_failure(connection, session, FNC_HS_DSQL);
    return finish_reply(id);
  }
  if (sql_client(session)) {
    adjust_describe_attributes(params.get());
    adjust_describe_attributes(results.get());
  }
  reply_reserve(static_cast<uint32_t>(descriptor_encoded_size(params.get()) + descriptor_encoded_size(results.get())));
  uint8_t* at = reply_cursor();
  if (!at) return answer_no_memory();
  wire_writer out(at, reply_room());
  if (!encode_descriptor(params.get(), out) || !encode_descriptor(results.get(), out)) return answer_no_memory();
  trace_descriptor("PARAMSDA", params.get(), -1);
  trace_descriptor("RESULTDA", results.get(), -1);
  return finish_reply(id, out.pos);
}
