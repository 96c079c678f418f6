// XBS_ARCV's sessions: sv_open attaches the session to its database directory's context, sv_close
// closes its cursors and detaches it; commit and rollback have nothing to do, the engine keeping no
// transaction.
#include <new>

#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_options.h"
#include "backends/xbase/engine_entry.h"
#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"

namespace {

constexpr uint16_t SERVER_KIND = 0x3004;

}  // namespace

namespace {

// The open's work on the session record it made: null when it failed, the record deleted.
SVSESS* open_session(xb_session* s, const connect_params& params) {
  session_in_hand(s, FNC_HS_OPEN, nullptr);
  s->client_name = params.client_name.c_str();
  sv_kit_init(+1);
  if (!attach_database(s, params.database.c_str())) {
    if (sv_last_error == 0) sv_last_error = XB_ERR_NODBOPEN;
    delete s;
    return nullptr;
  }
  // The client name the caller gave lives in params; the core points it at the session's own
  // name before every request it serves.
  s->client_name = nullptr;
  sv_server_kind(s);
  return s;
}

}  // namespace

SVSESS* sv_open(const connect_params& params) {
  sv_report_clear();
  auto* s = new (std::nothrow) xb_session{};
  if (!s) {
    sv_memory_refused();
    return nullptr;
  }
  return sv_memory_guarded([&] { return open_session(s, params); }, [&]() -> SVSESS* {
    // A session that joined its database leaves it as a close does.
    if (s->context) sv_memory_guarded([&] { detach_database(s); });
    delete s;
    return nullptr;
  });
}

uint16_t sv_server_kind(SVSESS* session) {
  if (session && session->server_kind == 0) session->server_kind = SERVER_KIND;
  return SERVER_KIND;
}

int sv_close(SVSESS* session) {
  sv_report_clear();
  if (!session || !as_session(session)->context) {
    delete as_session(session);
    return 0;
  }
  xb_session* s = as_session(session);
  // The session goes also when memory refuses a step of its close.
  sv_memory_guarded([&] { session_in_hand(s, FNC_HS_CLOS, nullptr); });
  while (s->cursors) sv_close_cursor(s->cursors);
  sv_memory_guarded([&] { detach_database(s); });
  delete s;
  return 0;
}

int sv_commit(SVSESS*) {
  sv_report_clear();
  return 0;
}

int sv_rollback(SVSESS*) {
  sv_report_clear();
  return 0;
}
