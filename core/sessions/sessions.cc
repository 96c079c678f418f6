// Session records, their connections (shared by WRITER sessions of one login on one database),
// the close modes and the session idle sweep.
#include "core/sessions/sessions.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/base/task_options.h"
#include "core/sessions/statements.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"
#include "lib/string_helpers.h"
#include "platform/os/os.h"

namespace {

struct session_state {
  HSOPEN* sessions = nullptr;
  SVSESS* connections = nullptr;
  // The listed sessions by client task, alias and session name (names without case), so that the
  // lookups of OPEN cost the same with ten sessions or sixty thousand; and how many each client
  // task and each alias has listed.
  std::unordered_multimap<std::string, HSOPEN*> by_name;
  std::unordered_map<int16_t, int> per_client;
  std::unordered_map<const DBALIAS*, int> per_alias;
};

session_state& st() {
  static session_state s;
  return s;
}

bool equal_nocase(const char* a, const char* b) { return string_equal_nocase(a, b); }

void copy_cut(char* dst, size_t cap, const char* src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

// Enough to tell two logins apart without keeping the password.
uint64_t digest(const char* text) { return os_secret_digest(text ? text : "", text ? std::strlen(text) : 0); }

bool same_database(const HSOPEN* a, const HSOPEN* b) {
  if (sessions_hooks().same_database) return sessions_hooks().same_database(a->alias_name, b->alias_name) == 0;
  return equal_nocase(a->alias_name, b->alias_name);
}

void tag_clear(char* tag) { tag[0] = '\0'; }

std::string name_key(int16_t client_task, const char* alias_name, const char* session_name) {
  std::string key = std::to_string(client_task) + '\x01';
  for (const char* p = alias_name ? alias_name : ""; *p; ++p) key += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  key += '\x01';
  for (const char* p = session_name ? session_name : ""; *p; ++p) key += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return key;
}

// Takes a listed session out of the index and the counts; false when it was not listed.
bool unindex(HSOPEN* session) {
  auto range = st().by_name.equal_range(name_key(session->client_task, session->alias_name, session->name));
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second != session) continue;
    st().by_name.erase(it);
    if (--st().per_client[session->client_task] <= 0) st().per_client.erase(session->client_task);
    if (--st().per_alias[session->alias] <= 0) st().per_alias.erase(session->alias);
    return true;
  }
  return false;
}

}  // namespace

HSOPEN* session_list() { return st().sessions; }
SVSESS* connection_list() { return st().connections; }

HSOPEN* session_new(const session_request& r, DBALIAS* alias) {
  auto* s = static_cast<HSOPEN*>(zalloc(sizeof(HSOPEN)));
  if (!s) return nullptr;
  std::memcpy(s->tag, HSOPEN_TAG, sizeof HSOPEN_TAG);
  copy_cut(s->name, sizeof s->name, r.session_name);
  copy_cut(s->client_name, sizeof s->client_name, r.client_name);
  copy_cut(s->alias_name, sizeof s->alias_name, r.alias_name);
  copy_cut(s->user, sizeof s->user, r.user);
  s->password_digest = digest(r.password);
  s->client_mailbox = r.client_mailbox;
  s->hist_mailbox = r.hist_mailbox;
  s->client_task = r.client_task;
  s->alias = alias;
  if (alias && sessions_hooks().alias_count) sessions_hooks().alias_count(alias, +1);
  return s;
}

void session_list_add(HSOPEN* session) {
  session->next = st().sessions;
  session->prev = nullptr;
  if (st().sessions) st().sessions->prev = session;
  st().sessions = session;
  st().by_name.emplace(name_key(session->client_task, session->alias_name, session->name), session);
  ++st().per_client[session->client_task];
  ++st().per_alias[session->alias];
}

int sessions_of_client(int16_t client_task) {
  auto it = st().per_client.find(client_task);
  return it == st().per_client.end() ? 0 : it->second;
}

HSOPEN* session_find(int16_t client_task, const char* alias_name, const char* session_name) {
  auto it = st().by_name.find(name_key(client_task, alias_name, session_name));
  return it == st().by_name.end() ? nullptr : it->second;
}

HSOPEN* session_find_writer(const HSOPEN* session) {
  for (HSOPEN* s = st().sessions; s; s = s->next) {
    if (s == session || !s->connection || !equal_nocase(s->name, "WRITER")) continue;
    if (!same_database(s, session)) continue;
    if (std::strcmp(s->user, session->user) != 0 || s->password_digest != session->password_digest) continue;
    return s;
  }
  return nullptr;
}

HSOPEN* session_find_duplicate(const HSOPEN* session) {
  auto range = st().by_name.equal_range(name_key(session->client_task, session->alias_name, session->name));
  for (auto it = range.first; it != range.second; ++it) {
    HSOPEN* s = it->second;
    if (s != session && s->alias == session->alias && s->client_mailbox == session->client_mailbox &&
        s->hist_mailbox == session->hist_mailbox)
      return s;
  }
  return nullptr;
}

int session_connect(HSOPEN* session, const connect_params& params, uint32_t non_batch) {
  auto* ref = static_cast<HSOPENS*>(zalloc(sizeof(HSOPENS)));
  if (!ref) return HSMEMORY;
  SVSESS* connection = nullptr;
  if (equal_nocase(session->name, "WRITER"))
    if (HSOPEN* writer = session_find_writer(session)) connection = writer->connection;
  if (!connection) {
    connection = sv_open(params);
    if (!connection) {
      mem_free(ref);
      return -1;
    }
    std::memcpy(connection->tag, SV_SESSION_TAG, sizeof SV_SESSION_TAG);
    connection->non_batch = non_batch;
    connection->next = st().connections;
    st().connections = connection;
  }
  std::memcpy(ref->tag, HSOPENS_TAG, sizeof HSOPENS_TAG);
  ref->session = session;
  ref->next = connection->sessions;
  connection->sessions = ref;
  session->connection = connection;
  session->state = HS_STATE_OPEN;
  session->idle = 0;
  return 0;
}

void session_detach_connection(SVSESS* connection, HSOPEN* session) {
  if (!connection) return;
  for (HSOPENS** link = &connection->sessions; *link; link = &(*link)->next) {
    if ((*link)->session != session) continue;
    HSOPENS* gone = *link;
    *link = gone->next;
    tag_clear(gone->tag);
    mem_free(gone);
    return;
  }
}

namespace {
void connection_unlink(SVSESS* connection) {
  for (SVSESS** link = &st().connections; *link; link = &(*link)->next) {
    if (*link == connection) {
      *link = connection->next;
      break;
    }
  }
  connection->next = nullptr;
  tag_clear(connection->tag);
}

// Whether a listed connection still joins the transaction.
bool transaction_in_use(const void* transaction) {
  for (SVSESS* c = st().connections; c; c = c->next)
    if (transaction_of(c) == transaction) return true;
  return false;
}
}  // namespace

void connection_close(SVSESS* connection) {
  connection_unlink(connection);
  // Cursors of shared statements still open here: the shared statement keeps its descriptors
  // (the cursor must not free them) and a core-made "register " cursor never reaches the back-end.
  for (PREPSQL* p = shared_stmt_list(); p; p = p->next) {
    if (p->connection != connection) continue;
    if (SVSTMT* c = p->cursor) {
      tag_clear(c->tag);
      c->params = nullptr;
      c->results = nullptr;
      if (p->kind == 2) register_stmt_free(c);
    }
    p->cursor = nullptr;
    p->connection = nullptr;
  }
  const void* transaction = transaction_of(connection);
  sv_close(connection);
  // A failure on the way out (the data source refused to disconnect) answers nobody, but is
  // written to the log.
  lost_transaction why;
  const bool failed = sv_last_error != 0;
  if (failed && sessions_hooks().close_failed) sessions_hooks().close_failed(nullptr, FNC_HS_CLOS, &why);
  // The last connection of a transaction ends it: a close that succeeded committed what was open
  // (a logoff commits), one that failed lost it.
  if (!transaction_open(transaction) || transaction_in_use(transaction)) return;
  if (failed) transaction_lost(transaction, why, nullptr);
  else transaction_ended(transaction);
}

void session_free(HSOPEN* session) {
  // Only a listed session stands in the list.
  if (unindex(session)) {
    if (session->prev) session->prev->next = session->next;
    else st().sessions = session->next;
    if (session->next) session->next->prev = session->prev;
    session->next = session->prev = nullptr;
  }
  if (session->alias && sessions_hooks().alias_count) sessions_hooks().alias_count(session->alias, -1);
  if (session->handle && sessions_hooks().handle_release) sessions_hooks().handle_release(session->handle, session);
  transaction_forget(session);
  tag_clear(session->tag);
  mem_free(session);
}

void session_close(HSOPEN* session, int mode) {
  if (mode == HS_CLOSE_SESSION) {
    while (session->statements) stmt_close(session->statements, HS_CLOSE_STMT);
  }
  if (SVSESS* c = session->connection) {
    session_detach_connection(c, session);
    if (!c->sessions) connection_close(c);
  }
  session->connection = nullptr;
  if (mode == HS_CLOSE_SESSION) {
    DBALIAS* alias = session->alias;
    session_free(session);
    const bool others = st().per_alias.count(alias) > 0;
    if (alias && !others && sessions_hooks().alias_last_session) sessions_hooks().alias_last_session(alias);
    return;
  }
  session->state = static_cast<uint32_t>(mode);
}

void session_destroy(HSOPEN* session) {
  while (session->statements) stmt_close(session->statements, HS_CLOSE_STMT);
  if (SVSESS* c = session->connection) {
    session_detach_connection(c, session);
    if (!c->sessions) connection_close(c);
  }
  session->connection = nullptr;
  session_free(session);
}

int session_commit_unasked(SVSESS* connection) {
  const void* transaction = transaction_of(connection);
  if (sv_commit(connection) == 0) {
    transaction_ended(transaction);
    return 0;
  }
  // The rows still open are gone (with the link, most often): each session that had some is told
  // so at its next COMM, which would otherwise commit on a fresh connection and answer success.
  lost_transaction why;
  if (sessions_hooks().close_failed) sessions_hooks().close_failed(connection, FNC_HS_COMM, &why);
  transaction_lost(transaction, why, nullptr);
  return -1;
}

void session_disable(HSOPEN* session) {
  if (session->connection) session_commit_unasked(session->connection);
  for (HSPREP* s = session->statements; s; s = s->next) stmt_close(s, HS_STATE_DISABLED);
  session_close(session, HS_STATE_DISABLED);
}

int session_reenable(HSOPEN* session, int earlier_failure) {
  for (HSPREP* s = session->statements; s; s = s->next) s->state = HS_STATE_REENABLED;
  session->state = HS_STATE_REENABLED;
  if (earlier_failure != 0) return earlier_failure;
  return session_ensure_connection(session, FNC_HS_OPEN);
}

void session_idle_sweep() {
  const int limit = hist_options().session_idle_limit;
  if (limit <= 0) return;
  for (HSOPEN* s = st().sessions; s; s = s->next) {
    if (!s->connection) continue;
    if (++s->idle < limit) continue;
    if (hist_options().log_level > 0 && log_file()) {
      std::fprintf(log_file(), "%s LRUCL OPEN (%d) %s %s\n", log_time_text(), s->idle, s->client_name, s->name);
      std::fflush(log_file());
    }
    for (HSPREP* p = s->statements; p; p = p->next) stmt_close(p, HS_STATE_IDLE);
    session_close(s, HS_STATE_IDLE);
  }
}

void sessions_close_all() {
  while (HSOPEN* s = st().sessions) session_destroy(s);
}
