// XBS_ARCV's cursors: prepared by the statement layer (exec_prepare.h) and released with their
// statement, descriptors and table link.
#include "backends/xbase/engine_entry.h"
#include "backends/xbase/exec/exec_prepare.h"
#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"

SVSTMT* sv_prepare_ex(SVSESS* session, char* text, SVDA* params, SVDA* results, int owns) {
  xb_session* s = database_entry(session, text != nullptr, FNC_HS_PREP, text);
  if (!s) {
    sv_release_descriptors(params, results, owns);
    return nullptr;
  }
  auto* c = sv_cursor_begin<xb_cursor>(s, params, results, text);
  if (!c) {
    sv_memory_refused();
    return nullptr;  // the descriptors stay the caller's
  }
  if (prepare_cursor(s, c) != 0) {
    release_cursor_state(s->context, &c->state);
    return sv_cursor_abandon(c, owns);
  }
  sv_cursor_link(c);
  return c;
}

int sv_close_cursor(SVSTMT* cursor) {
  sv_report_clear();
  if (!cursor) return 0;
  xb_cursor* c = as_cursor(cursor);
  xb_session* s = as_session(c->session);
  if (s) session_in_hand(s, FNC_HS_CLST, nullptr);
  release_cursor_state(s ? s->context : nullptr, &c->state);
  sv_cursor_close(c);
  return 0;
}
