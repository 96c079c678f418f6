// The entries' prologues: every refusal before the engine is reached has its code here.
#include "backends/xbase/engine_entry.h"

#include "backends/xbase/engine/engine_errors.h"
#include "core/backend/backend_kit.h"

xb_session* database_entry(SVSESS* session, bool arguments_given, uint16_t fnc, const char* text) {
  // Cleared first, so that a refusal's code is the only one left.
  sv_report_clear();
  if (!session || !arguments_given) return xb_fail(XB_ERR_INVARGS, nullptr);
  xb_session* s = as_session(session);
  // Recorded before the database check, so that a -1201 refusal is still logged with its function
  // and text.
  session_in_hand(s, fnc, text);
  return s->context ? s : xb_fail(XB_ERR_NODBOPEN, nullptr);
}

xb_cursor* cursor_entry(SVSTMT* cursor, bool arguments_given, uint16_t fnc) {
  sv_report_clear();
  if (!cursor || !cursor->session || !arguments_given) return xb_fail(XB_ERR_INVARGS, nullptr);
  xb_cursor* c = as_cursor(cursor);
  // Unlike database_entry, a session without its database is not refused here.
  session_in_hand(as_session(c->session), fnc, c->text);
  return c;
}
