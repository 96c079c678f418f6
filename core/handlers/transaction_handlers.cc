// COMM and ROLL: end the session's transaction on its connection, opened again first when the idle
// sweep or a disable closed it. A COMM whose session had rows in a transaction that was lost with
// its connection answers that loss, never a success over rows that are not there.
#include "core/aliases/backend_failure.h"
#include "core/backend/backend.h"
#include "core/handlers/handler_replies.h"
#include "core/handlers/hist_request.h"
#include "core/protocol/mailbox_reply.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"

namespace {

// The COMM of a session whose rows were lost: the loss is answered, and what the session ran on
// the fresh connection since then is rolled back with it, so that the client, which sends again
// everything since its last COMM, stores nothing twice. The rollback ends the transaction for
// every session in it, so those that had rows there are told at their own COMM.
int answer_lost(uint32_t id, HSOPEN* session, const lost_transaction& lost) {
  SVSESS* connection = session->connection;
  if (transaction_has_work(session)) {
    const void* transaction = transaction_of(connection);
    sv_rollback(connection);
    transaction_lost(transaction, lost, session);
  }
  reply_put_status(lost.error, lost_transaction_text(lost, FNC_HS_COMM).c_str(), FNC_HS_COMM, lost.status);
  return finish_reply(id);
}

int end_transaction(uint32_t id, hist_request& r, int code) {
  auto* session = static_cast<HSOPEN*>(r.record);
  if (session_ensure_connection(session, code) != 0) return HSDBERROR;  // the re-open answered
  reply_reserve(0);
  lost_transaction lost;
  // A ROLL of lost rows has nothing left to undo of them.
  if (transaction_take_lost(session, &lost) && code == FNC_HS_COMM) return answer_lost(id, session, lost);
  SVSESS* connection = session->connection;
  const void* transaction = transaction_of(connection);
  const int rc = code == FNC_HS_COMM ? sv_commit(connection) : sv_rollback(connection);
  if (rc == 0) {
    transaction_ended(transaction);
  } else {
    // A transaction whose end failed is gone: this session hears it now, the others at their COMM.
    backend_failure f;
    reply_backend_failure(connection, session, code, &f);
    transaction_lost(transaction, {f.status, f.error, f.text}, session);
  }
  return finish_reply(id);
}

}  // namespace

int hist_commit(uint32_t id, hist_request& r) { return end_transaction(id, r, FNC_HS_COMM); }
int hist_rollback(uint32_t id, hist_request& r) { return end_transaction(id, r, FNC_HS_ROLL); }
