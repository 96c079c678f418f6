// COMM and ROLL: end the session's transaction on its connection, opened again first when the idle
// sweep or a disable closed it.
#include "core/aliases/backend_failure.h"
#include "core/backend/backend.h"
#include "core/handlers/handler_replies.h"
#include "core/handlers/request_handlers.h"
#include "core/handlers/statement_handlers.h"
#include "core/protocol/mailbox_reply.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"

namespace {

int end_transaction(uint32_t id, hist_request& r, int code) {
  auto* session = static_cast<HSOPEN*>(r.record);
  if (session_ensure_connection(session, code) != 0) return HSDBERROR;  // the re-open answered
  reply_reserve(0);
  SVSESS* connection = session->connection;
  const int rc = code == FNC_HS_COMM ? sv_commit(connection) : sv_rollback(connection);
  if (rc != 0) reply_backend_failure(connection, session, code);
  return finish_reply(id);
}

}  // namespace

int hist_commit(uint32_t id, hist_request& r) { return end_transaction(id, r, FNC_HS_COMM); }
int hist_rollback(uint32_t id, hist_request& r) { return end_transaction(id, r, FNC_HS_ROLL); }
