// Which sessions have rows waiting for a commit, in which transaction, and which lost them.
//
// A back-end whose statements wait for a commit names the transaction each connection's
// statements join (the layout's transaction_of: a login that serves every session opened with its
// login text gives them one). A session's EXEC leaves its rows open in that transaction;
// a commit or rollback that succeeds, by whichever session, ends it for all of them. When the
// transaction goes with its connection instead (a commit that fails, a reconnect's commit that
// finds the link gone, a logoff that cannot commit), every session that had rows in it is told at
// its next EXEC or COMM, whichever comes first, with the failure's status and text: a COMM never
// answers success over rows that are not there, and no row of the session joins a new transaction
// before its client knows that the old one went.
#pragma once

#include <cstdint>
#include <string>

#include "core/backend/backend.h"

struct HSOPEN;

// A lost transaction as the sessions that had rows in it answer their next COMM.
struct lost_transaction {
  int16_t status = 0;
  int32_t error = 0;
  std::string text;
};

// The reply text of the EXEC or COMM that answers the loss: the session's uncommitted rows went,
// with the failure that took them (an EXEC's own rows did not run either).
std::string lost_transaction_text(const lost_transaction& why, int function);

// The transaction the connection's statements join; null when they commit themselves.
const void* transaction_of(SVSESS* connection);
// The session's EXEC reaches its connection: what it runs stays open until a commit.
void transaction_note_work(HSOPEN* session);
// Whether rows of the session wait for a commit; whether any session's wait in the transaction.
bool transaction_has_work(const HSOPEN* session);
bool transaction_open(const void* transaction);
// The transaction ended as asked (a commit or a rollback that succeeded): nothing is open in it.
void transaction_ended(const void* transaction);
// The transaction is gone: each session with rows in it but `answered` (which answers the failure
// itself, or null) keeps the failure for its next COMM.
void transaction_lost(const void* transaction, const lost_transaction& why, const HSOPEN* answered);
// Takes the session's lost transaction, when it has one; it is answered once.
bool transaction_take_lost(HSOPEN* session, lost_transaction* why);
// The session goes: nothing of it is kept.
void transaction_forget(HSOPEN* session);
