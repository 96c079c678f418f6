// Prepared cursors: the rewritten statement parsed on an Oracle cursor of its own, every result
// column defined and every parameter bound onto the descriptor's buffers once, so that execution
// and fetch only move values through them; and closing a cursor.
#include "backends/oracle/oci_prepare.h"

#include "backends/oracle/oci_report.h"
#include "backends/oracle/oci_retry.h"
#include "backends/oracle/oci_rewrite.h"
#include "backends/oracle/oci_vars.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/statement_kind.h"

namespace {

// Fails the prepare: closes the Oracle cursor when it was opened, the descriptors go when owned.
SVSTMT* fail(oracle_cursor* cursor, bool opened, int owns) {
  if (opened) oci_close_area(cursor->session, &cursor->cda, FNC_HS_PREP, cursor->text);
  // Buffers the binds attached to the descriptors stay with them and go when they are destroyed.
  return sv_cursor_abandon(cursor, owns);
}

}  // namespace

void oci_close_area(SVSESS* session, cda_def* cda, int function, const char* text) {
  const int rc = oci_call_retry::oclose(cda);
  if (oci_failed(rc)) oci_report_aside(function, session, "oclose", text, rc);
}

int sv_parse(SVSESS* session, cda_def* cda, const char* text) {
  oci_call_retry::oparse(oci_login_of(session), cda, text);
  sv_set_last_error(cda->rc);
  return cda->rc;
}

namespace {

// The prepare's work on the cursor record it took (*taken), *opened once its Oracle cursor is.
SVSTMT* prepare(SVSESS* session, char* text, SVDA* params, SVDA* results, int owns, oracle_cursor** taken,
                bool* opened) {
  auto* s = oracle_session_of(session);
  auto* cursor = sv_cursor_begin<oracle_cursor>(session, params, results);
  if (!cursor) {
    sv_memory_refused();
    sv_release_descriptors(params, results, owns);
    return nullptr;
  }
  *taken = cursor;
  if (!s || !s->login) {
    sv_set_last_error(ORA_NOT_CONNECTED);
    sv_report_oci_error(FNC_HS_PREP, session, "oopen", text);
    return fail(cursor, false, owns);
  }
  const int markers = params && params->count > 0 ? params->count : results ? results->count : 0;
  int kind = 0;
  const char* rewritten = sv_rewrite_sql(text, markers, &kind);
  if (!rewritten) {
    sv_memory_refused();
    return fail(cursor, false, owns);
  }
  cursor->kind = kind;
  const int rc = oci_call_retry::oopen(&cursor->cda, &s->login->lda);
  sv_set_last_error(rc);
  if (oci_failed(rc)) {
    sv_report_oci_error(FNC_HS_PREP, session, "oopen", rewritten);
    return fail(cursor, false, owns);
  }
  *opened = true;
  if (sv_parse(session, &cursor->cda, rewritten) != 0) {
    sv_report_oci_error(FNC_HS_PREP, session, "osql3_oparse", rewritten);
    return fail(cursor, true, owns);
  }
  const int outputs = kind == STATEMENT_PROCEDURE ? sv_bind_inputs(cursor, results, rewritten)
                                                  : sv_define_outputs(cursor, results, rewritten);
  // Parameters without row buffers are not bound: no EXEC can carry their values, and each is
  // refused as a missing argument before anything runs.
  const bool has_rows = params && params->capacity > 0;
  if (outputs != 0 || (has_rows && sv_bind_inputs(cursor, params, rewritten) != 0))
    return fail(cursor, true, owns);
  if (!sv_cursor_set_text(cursor, rewritten)) {
    sv_memory_refused();
    return fail(cursor, true, owns);
  }
  sv_cursor_link(cursor);
  return cursor;
}

}  // namespace

SVSTMT* sv_prepare_ex(SVSESS* session, char* text, SVDA* params, SVDA* results, int owns) {
  sv_set_last_error(0);
  oracle_cursor* taken = nullptr;
  bool opened = false;
  return sv_memory_guarded([&] { return prepare(session, text, params, results, owns, &taken, &opened); },
                           [&]() -> SVSTMT* {
                             if (taken) return fail(taken, opened, owns);
                             sv_release_descriptors(params, results, owns);
                             return nullptr;
                           });
}

int sv_close_cursor(SVSTMT* stmt) {
  sv_set_last_error(0);
  if (!stmt) return 0;
  auto* cursor = oracle_cursor_of(stmt);
  oci_close_area(cursor->session, &cursor->cda, FNC_HS_CLST, cursor->text);
  if (auto* s = oracle_session_of(cursor->session))
    for (SVSTMT*& serial : s->serial_cursors)
      if (serial == cursor) serial = nullptr;
  sv_cursor_close(cursor);
  return 0;
}
