// The sessions' open rows by transaction and the lost transactions they still have to answer.
#include "core/sessions/transactions.h"

#include <unordered_map>
#include <unordered_set>

#include "core/sessions/session_records.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"

namespace {

struct transaction_state {
  // The sessions with rows open in each transaction (each session stands in one at most, the one
  // in its open_work field), so that ending one costs its own sessions only.
  std::unordered_map<const void*, std::unordered_set<HSOPEN*>> open;
  std::unordered_map<const HSOPEN*, lost_transaction> lost;
};

transaction_state& ts() {
  static transaction_state s;
  return s;
}

void leave_open(HSOPEN* session) {
  if (!session->open_work) return;
  auto it = ts().open.find(session->open_work);
  if (it != ts().open.end()) {
    it->second.erase(session);
    if (it->second.empty()) ts().open.erase(it);
  }
  session->open_work = nullptr;
}

}  // namespace

std::string lost_transaction_text(const lost_transaction& why, int function) {
  return msgcat_format(function == FNC_HS_EXEC ? "ERR_TXNLOST_EXEC" : "ERR_TXNLOST", why.text.c_str());
}

const void* transaction_of(SVSESS* connection) {
  const auto hook = sv_layout_current().transaction_of;
  return connection && hook ? hook(connection) : nullptr;
}

void transaction_note_work(HSOPEN* session) {
  const void* transaction = transaction_of(session->connection);
  if (session->open_work == transaction) return;
  // Rows open in another transaction were settled when it ended; this one is the session's now.
  leave_open(session);
  if (!transaction) return;
  ts().open[transaction].insert(session);
  session->open_work = transaction;
}

bool transaction_has_work(const HSOPEN* session) { return session->open_work != nullptr; }

bool transaction_open(const void* transaction) { return transaction && ts().open.count(transaction) > 0; }

void transaction_ended(const void* transaction) {
  if (!transaction) return;
  auto it = ts().open.find(transaction);
  if (it == ts().open.end()) return;
  for (HSOPEN* s : it->second) s->open_work = nullptr;
  ts().open.erase(it);
}

void transaction_lost(const void* transaction, const lost_transaction& why, const HSOPEN* answered) {
  if (!transaction) return;
  auto it = ts().open.find(transaction);
  if (it == ts().open.end()) return;
  for (HSOPEN* s : it->second) {
    s->open_work = nullptr;
    // The first loss is the one to answer.
    if (s != answered) ts().lost.emplace(s, why);
  }
  ts().open.erase(it);
}

bool transaction_take_lost(HSOPEN* session, lost_transaction* why) {
  auto it = ts().lost.find(session);
  if (it == ts().lost.end()) return false;
  *why = std::move(it->second);
  ts().lost.erase(it);
  return true;
}

void transaction_forget(HSOPEN* session) {
  leave_open(session);
  ts().lost.erase(session);
}
