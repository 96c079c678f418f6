// The hooks that sessions and statements share, and the reopening of a session's connection.
#include "core/sessions/session_records.h"

#include "lib/hs_names.h"

namespace {

session_hooks& hooks() {
  static session_hooks h{};
  return h;
}

}  // namespace

void sessions_set_hooks(const session_hooks& installed) { hooks() = installed; }
const session_hooks& sessions_hooks() { return hooks(); }

int session_ensure_connection(HSOPEN* session, int function_code) {
  int rc = 0;
  if (!session->connection && function_code != FNC_HS_CLOS) {
    rc = hooks().reopen ? hooks().reopen(session) : -1;
    if (rc == 0 && !session->connection) rc = -1;
  }
  if (session->connection) session->connection->client_name = session->client_name;
  session->idle = 0;
  return rc;
}
