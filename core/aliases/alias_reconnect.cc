// Reconnecting a fatal alias before the next request on it, and the session module's hooks onto
// the alias records and the client-handle table.
#include "core/aliases/alias_reconnect.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "core/aliases/alias_control.h"
#include "core/aliases/aliases.h"
#include "core/aliases/backend_failure.h"
#include "core/protocol/client_handles.h"
#include "core/protocol/mailbox_reply.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"

namespace {

constexpr int RECONNECT_TRACE_LEVEL = 2;

template <class... A>
void reconnect_trace(const char* format, A... args) {
  char line[512];
  std::snprintf(line, sizeof line, format, args...);
  trace_line(RECONNECT_TRACE_LEVEL, line);
}

unsigned long identity(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

long control_of(const DBALIAS* alias) { return alias ? alias->control : 0; }

bool reconnects_by_itself(const DBALIAS* alias) {
  return alias && !alias_tag_set(alias->control_tag);
}

// Disables every other alias whose sessions share a connection of this alias's session, so that
// the shared connection really goes and comes back fresh.
void disable_equivalent_aliases(const DBALIAS* alias, const HSOPEN* session) {
  bool again = true;
  while (again && session->connection) {
    again = false;
    for (HSOPENS* ref = session->connection->sessions; ref; ref = ref->next) {
      HSOPEN* other = ref->session;
      DBALIAS* other_alias = other ? other->alias : nullptr;
      if (!other_alias || other_alias == alias || other_alias->control != ALIAS_ENABLED ||
          !reconnects_by_itself(other_alias))
        continue;
      reconnect_trace("HISTORIAN: Disable equivalent alias %s(%ld). (%s,%s,hso=%lx,sessid=%lx)", other_alias->name,
                      control_of(other_alias), other->client_name, other->name, identity(other),
                      identity(other->connection));
      alias_set_enabled(other_alias, ALIAS_DISABLED);
      again = true;  // the shared sessions changed under the walk
      break;
    }
  }
}

// While the reconnect runs, the request that caused it keeps its header for the log lines but
// loses its reply mailbox: a re-open that fails there (of this client's session or of another's)
// is logged, never answered. The request's own handler re-opens its session if it is still
// without a connection and answers the failure once, as for any session closed under it.
class replies_held_back {
 public:
  replies_held_back() : saved_(current_request()) { current_request().header.reply = VK_NO_REF; }
  ~replies_held_back() { current_request() = saved_; }
  replies_held_back(const replies_held_back&) = delete;
  replies_held_back& operator=(const replies_held_back&) = delete;

 private:
  current_request_state saved_;
};

}  // namespace

void alias_auto_reconnect(DBALIAS* alias) {
  if (!alias || alias->state != DBFATALERROR || !reconnects_by_itself(alias) ||
      alias->control == ALIAS_CONTROL_FAILED)
    return;
  const replies_held_back held;
  reconnect_trace("HISTORIAN: BEGIN: Reconnect alias %s(%ld)", alias->name, control_of(alias));
  for (HSOPEN* s = session_list(); s; s = s->next) {
    reconnect_trace("HISTORIAN: Found session for alias %s(%lx). (%s,%s,hso=%lx,sessid=%lx)", s->alias_name,
                    static_cast<unsigned long>(control_of(s->alias)), s->client_name, s->name, identity(s),
                    identity(s->connection));
    if (s->alias == alias && s->connection) disable_equivalent_aliases(alias, s);
  }
  reconnect_trace("HISTORIAN: Before Disable %s(%ld)", alias->name, control_of(alias));
  alias_set_enabled(alias, ALIAS_DISABLED);
  reconnect_trace("HISTORIAN: After disable %s(%ld)", alias->name, control_of(alias));
  for (HSOPEN* s = session_list(); s; s = s->next) {
    DBALIAS* a = s->alias;
    if (a && a->control == ALIAS_DISABLED && reconnects_by_itself(a)) {
      alias_set_enabled(a, ALIAS_ENABLED);
      reconnect_trace("HISTORIAN: Enabled alias %s(%ld)", a->name, control_of(a));
    } else {
      reconnect_trace("HISTORIAN: Did not enable alais %s(%ld)", a ? a->name : s->alias_name, control_of(a));
    }
  }
  // An alias without sessions is enabled again too: nothing else would, having no control tag.
  if (alias->control == ALIAS_DISABLED) {
    alias_set_enabled(alias, ALIAS_ENABLED);
    reconnect_trace("HISTORIAN: Enabled alias %s(%ld)", alias->name, control_of(alias));
  }
  reconnect_trace("HISTORIAN: END: Reconnect %s(%ld)", alias->name, control_of(alias));
}

void aliases_install_session_hooks(int (*reopen)(HSOPEN* session)) {
  session_hooks hooks{};
  hooks.handle_release = [](uint32_t handle, const void* record) {
    const char* key = nullptr;
    if (handle_lookup(handle, &key) == record) handle_release(handle);
  };
  hooks.alias_count = [](DBALIAS* alias, int delta) {
    if (delta < 0 && alias->sessions == 0) return;
    alias->sessions = static_cast<uint32_t>(static_cast<int64_t>(alias->sessions) + delta);
  };
  hooks.alias_last_session = [](DBALIAS* alias) {
    alias_set_state(alias, DBDISCONNECTING);
    alias_set_state(alias, DBINACTIVE);
  };
  hooks.same_database = alias_same_database;
  hooks.reopen = reopen;
  hooks.close_failed = [](SVSESS* connection, int function, lost_transaction* why) {
    backend_failure f = take_backend_failure(connection, function);
    // A commit nobody asked for that meets a lost link makes the connection's aliases fatal as a
    // request's would.
    for (HSOPENS* ref = connection ? connection->sessions : nullptr; ref; ref = ref->next)
      if (ref->session) alias_take_failure(ref->session->alias, f);
    *why = {f.status != 0 ? f.status : static_cast<int16_t>(HSDBERROR), f.error, std::move(f.text)};
  };
  sessions_set_hooks(hooks);
}
