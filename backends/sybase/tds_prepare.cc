// Prepare and close of TDS_ARCV's cursors: a plain statement becomes a temporary stored procedure
// with conversion and bind buffers on its entries, a call names its procedure and gets its
// parameters' server types; on failure or at close the procedure's slot and the buffers go.
#include "backends/sybase/tds_prepare.h"

#include <string>

#include "backends/sybase/tds_batch.h"
#include "backends/sybase/tds_procs.h"
#include "backends/sybase/tds_report.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/sql_text.h"
#include "lib/statement_kind.h"
#include "lib/string_helpers.h"

// Each entry's server type comes from its value type alone: a float goes as SYBFLT8, a message as
// SYBVARCHAR, anything else as SYBINT4. A null descriptor is left as it is.
void sv_call_param_types(SVDA* d) {
  if (!d) return;
  for (int32_t i = 0; i < d->count; ++i) {
    svda_var& v = d->var[i];
    switch (v.type) {
      case SVDA_FLOAT: tds_server_type(v) = SYBFLT8; break;
      case SVDA_MESSAGE:
        tds_server_type(v) = SYBVARCHAR;
        // The varchar length is the width less one, so a width of 11 gives 10; a width of 0 or
        // below gives 0 rather than a negative that the cast to uint16_t would wrap.
        v.sql_len = v.width > 0 ? static_cast<uint16_t>(v.width - 1) : 0;
        break;
      default: tds_server_type(v) = SYBINT4; break;
    }
  }
}

namespace {

// A zero size attaches nothing and still succeeds, and an entry that already has a buffer keeps
// it; false only when zalloc gives null.
bool attach(svda_var& v, size_t size) {
  if (size == 0 || v.conv) return true;
  v.conv = static_cast<uint8_t*>(zalloc(size));
  return v.conv != nullptr;
}

}  // namespace

bool sv_alloc_param_buffers(SVDA* d) {
  if (!d) return true;
  for (int32_t i = 0; i < d->count; ++i) {
    svda_var& v = d->var[i];
    const int32_t type = tds_server_type(v);
    size_t size = v.sql_len;
    // Fixed char and binary parameters get the message's full width, or 20 bytes for any other
    // value type; every other server type gets its sql_len.
    if (type == SYBBINARY || type == SYBCHAR) size = v.type == SVDA_MESSAGE ? v.width : 20;
    if (!attach(v, size)) return false;
  }
  return true;
}

bool sv_alloc_result_buffers(SVDA* d) {
  if (!d) return true;
  for (int32_t i = 0; i < d->count; ++i) {
    svda_var& v = d->var[i];
    // Only the low byte of sql_class names the class. A date column gets 8 bytes, a character
    // column holding a non-message value 20, any other the entry's width.
    const int16_t cls = static_cast<int16_t>(v.sql_class & 0xff);
    size_t size = v.width;
    if (cls == SVDA_CLASS_DATE) size = 8;
    else if (cls == SVDA_CLASS_CHARACTER && v.type != SVDA_MESSAGE) size = 20;
    if (!attach(v, size)) return false;
  }
  return true;
}

namespace {

// Only a plain statement's name holds a slot; a call's name is the procedure it calls. The buffers
// go only when owns is 1, and the cursor itself goes to sv_cursor_abandon.
SVSTMT* prepare_failed(tds_session* s, tds_cursor* c, int owns) {
  if (!c->proc.empty() && c->kind == TDS_KIND_PLAIN) sv_release_slot(c->proc);
  if (owns == 1) {
    sv_free_bind_buffers(c->params);
    sv_free_bind_buffers(c->results);
  }
  s->results_owner = nullptr;
  return sv_cursor_abandon(c, owns);
}

}  // namespace

// The cancel comes first so that no pending results stand in the way of the create batch. The
// lambda ignores the name it is given: tds_create_named has already written it into c->proc, which
// sv_proc_text reads.
int sv_create_proc(tds_session* s, tds_cursor* c, const SVDA* params) {
  if (!tds_cancel(s)) {
    sv_report_db_error(FNC_HS_PREP, s, "dbcancel", c->text);
    return -1;
  }
  std::string list;
  if (params && !sv_param_list(params, &list)) return -1;
  return tds_create_named(s, &c->proc, FNC_HS_PREP, c->text, [&](const std::string&) {
    return sv_proc_text(c, params ? &list : nullptr);
  });
}

void sv_free_bind_buffers(SVDA* d) {
  if (!d) return;
  for (int32_t i = 0; i < d->count; ++i) {
    mem_free(d->var[i].conv);
    d->var[i].conv = nullptr;
  }
}

namespace {

// The prepare, its cursor record in *taken once it has one: null when it failed, the record
// given up.
SVSTMT* prepare(SVSESS* session, char* text, SVDA* params, SVDA* results, int owns, tds_cursor** taken) {
  auto* s = static_cast<tds_session*>(session);
  if (!s || !text) {
    sv_set_error(TDS_SERVER_FAILED, nullptr);
    sv_release_descriptors(params, results, owns);
    return nullptr;
  }
  auto* c = sv_cursor_begin<tds_cursor>(s, params, results);
  if (!c) {
    sv_memory_refused();
    sv_release_descriptors(params, results, owns);
    return nullptr;
  }
  *taken = c;
  while (*text == ' ') ++text;
  c->kind = statement_kind(text);
  // A DML statement's procedure returns TDS_NO_ROWS_STATUS when it changed no row.
  if (c->kind == TDS_KIND_PLAIN) {
    c->dml = text_starts_word_nocase(text, "insert") || text_starts_word_nocase(text, "update") ||
             text_starts_word_nocase(text, "delete");
    // Each '?' becomes @1, @2 and so on, matching the names sv_param_list declares; the text must
    // be set before the create, since sv_proc_text reads c->text.
    if (!sv_cursor_set_text(c, sv_param_markers(text, "@%d").c_str())) {
      sv_memory_refused();
      return prepare_failed(s, c, owns);
    }
    if (sv_create_proc(s, c, params) != 0) return prepare_failed(s, c, owns);
    if (!sv_alloc_param_buffers(params) || !sv_alloc_result_buffers(results)) {
      sv_memory_refused();
      return prepare_failed(s, c, owns);
    }
  } else if (c->kind == TDS_KIND_CALL) {
    // A call takes no slot: its procedure is the word before the parenthesis, cut to TDS_NAME_MAX,
    // and its parameters get server types but no conversion buffers here.
    c->proc = word_before_paren(text);
    if (c->proc.size() > TDS_NAME_MAX) c->proc.resize(TDS_NAME_MAX);
    sv_call_param_types(params);
    sv_call_param_types(results);
    if (!sv_cursor_set_text(c, text) || !sv_alloc_result_buffers(results)) {
      sv_memory_refused();
      return prepare_failed(s, c, owns);
    }
  } else {
    if (!sv_cursor_set_text(c, text)) {
      sv_memory_refused();
      return prepare_failed(s, c, owns);
    }
  }
  sv_cursor_link(c);
  s->results_owner = c;
  return c;
}

}  // namespace

SVSTMT* sv_prepare_ex(SVSESS* session, char* text, SVDA* params, SVDA* results, int owns) {
  sv_report_clear();
  tds_cursor* taken = nullptr;
  // taken tells the refusal path how far the prepare got: with a cursor, the session's pending
  // work is abandoned before the cursor is given up; without one, only the descriptors go.
  return sv_memory_guarded([&] { return prepare(session, text, params, results, owns, &taken); },
                           [&]() -> SVSTMT* {
                             if (taken) {
                               tds_abandon(static_cast<tds_session*>(session));
                               return prepare_failed(static_cast<tds_session*>(session), taken, owns);
                             }
                             sv_release_descriptors(params, results, owns);
                             return nullptr;
                           });
}

int sv_close_cursor(SVSTMT* cursor) {
  sv_report_clear();
  auto* c = static_cast<tds_cursor*>(cursor);
  if (!c) return 0;
  auto* s = static_cast<tds_session*>(c->session);
  // The slot is freed before the drop, and the close goes on and returns 0 whatever the drop
  // gives.
  if (s && c->kind == TDS_KIND_PLAIN && !c->proc.empty()) {
    sv_release_slot(c->proc);
    // A drop that memory refused leaves the procedure on the server, whose name a later create
    // passes over as it passes over any it finds there; the cursor still goes.
    sv_memory_guarded([&] { return sv_drop_proc(FNC_HS_CLST, s, c->proc, c->text); }, [&] {
      tds_abandon(s);
      return -1;
    });
  }
  if (s) s->results_owner = nullptr;
  sv_free_bind_buffers(c->params);
  sv_free_bind_buffers(c->results);
  sv_cursor_close(c);
  return 0;
}
