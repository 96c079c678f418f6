// XBS_ARCV's cursors: prepared by the statement layer (exec_prepare.h) and released with their
// statement, descriptors and table link.
#include "backends/xbase/engine_prepare.h"

#include <new>

#include "backends/xbase/engine_entry.h"
#include "backends/xbase/exec/exec_prepare.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"

SVSTMT* sv_prepare_ex(SVSESS* session, char* text, SVDA* params, SVDA* results, int owns) {
  xb_session* s = database_entry(session, text != nullptr, FNC_HS_PREP, text);
  if (!s) {
    sv_release_descriptors(params, results, owns);
    return nullptr;
  }
  auto* c = new (std::nothrow) xb_cursor{};
  if (!c || !sv_cursor_set_text(c, text)) {
    delete c;
    sv_memory_refused();
    return nullptr;  // the descriptors stay the caller's
  }
  c->session = s;
  c->params = params;
  c->results = results;
  if (prepare_cursor(s, c) != 0) {
    c->params = nullptr;
    c->results = nullptr;
    release_cursor_state(s->context, &c->state);
    sv_release_descriptors(params, results, owns);
    sv_cursor_free_text(c);
    delete c;
    return nullptr;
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
  sv_cursor_release_descriptors(c);
  sv_cursor_free_text(c);
  release_cursor_state(s ? s->context : nullptr, &c->state);
  sv_cursor_unlink(c);
  delete c;
  return 0;
}
