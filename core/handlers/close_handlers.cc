// CLOS and CLST, and the same closes made by the core itself (disable, idle sweep, shutdown): the
// session and statement work is the sessions module's; this adds the reply for a client request.
#include "core/handlers/close_handlers.h"

#include "core/handlers/handler_replies.h"
#include "core/handlers/hist_request.h"
#include "core/protocol/mailbox_reply.h"
#include "core/sessions/sessions.h"
#include "core/sessions/statements.h"

int hist_close_session(uint32_t id, HSOPEN* session, int mode) {
  if (id) reply_reserve(0);
  session_close(session, mode);
  return id ? finish_reply(id) : 0;
}

int hist_close_statement(uint32_t id, HSPREP* statement, int mode) {
  if (id) reply_reserve(0);
  stmt_close(statement, mode);
  return id ? finish_reply(id) : 0;
}

int hist_close(uint32_t id, hist_request& r) {
  return hist_close_session(id, static_cast<HSOPEN*>(r.record), HS_CLOSE_SESSION);
}

int hist_close_stmt(uint32_t id, hist_request& r) {
  return hist_close_statement(id, static_cast<HSPREP*>(r.record), HS_CLOSE_STMT);
}
