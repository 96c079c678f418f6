// XBS_ARCV's cursors: prepared by the statement layer (exec_prepare.h) and released with their
// statement, descriptors and table link.
#include "backends/xbase/engine_entry.h"
#include "backends/xbase/exec/exec_prepare.h"
#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"

namespace {

// Gives up the cursor a prepare took: its statement state, its table link and the record.
SVSTMT* abandon(xb_session* s, xb_cursor* c, int owns) {
  release_cursor_state(s->context, &c->state);
  return sv_cursor_abandon(c, owns);
}

// The prepare's work; *taken is the cursor record once it is made.
SVSTMT* prepare(SVSESS* session, char* text, SVDA* params, SVDA* results, int owns, xb_cursor** taken) {
  xb_session* s = database_entry(session, text != nullptr, FNC_HS_PREP, text);
  if (!s) {
    sv_release_descriptors(params, results, owns);
    return nullptr;
  }
  auto* c = sv_cursor_begin<xb_cursor>(s, params, results, text);
  if (!c) {
    // Descriptors given away (owns) go with the failed prepare, as on every other failure.
    sv_memory_refused();
    sv_release_descriptors(params, results, owns);
    return nullptr;
  }
  *taken = c;
  if (prepare_cursor(s, c) != 0) return abandon(s, c, owns);
  sv_cursor_link(c);
  return c;
}

}  // namespace

SVSTMT* sv_prepare_ex(SVSESS* session, char* text, SVDA* params, SVDA* results, int owns) {
  xb_cursor* taken = nullptr;
  return sv_memory_guarded([&] { return prepare(session, text, params, results, owns, &taken); },
                           [&]() -> SVSTMT* {
                             if (taken) return abandon(as_session(session), taken, owns);
                             sv_release_descriptors(params, results, owns);
                             return nullptr;
                           });
}

int sv_close_cursor(SVSTMT* cursor) {
  sv_report_clear();
  if (!cursor) return 0;
  xb_cursor* c = as_cursor(cursor);
  xb_session* s = as_session(c->session);
  // The cursor goes also when memory refuses its report's context.
  if (s) sv_memory_guarded([&] { session_in_hand(s, FNC_HS_CLST, nullptr); });
  release_cursor_state(s ? s->context : nullptr, &c->state);
  sv_cursor_close(c);
  return 0;
}
