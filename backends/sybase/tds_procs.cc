// Plain statements as temporary stored procedures: the process-wide procedure slots, the names
// made from them, the procedure texts with their parameter lists, their creation on the server,
// and the cursors that carry them from prepare to close.
#include "backends/sybase/tds_procs.h"

#include <bitset>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <strings.h>

#include "backends/sybase/tds_batch.h"
#include "backends/sybase/tds_report.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/sql_text.h"
#include "lib/statement_kind.h"
#include "lib/string_helpers.h"

namespace {

struct slot_table {
  std::bitset<TDS_PROC_SLOTS> taken;
  uint64_t cursor = 0;  // only grows; the next slot looked at is its value modulo the slot count
};

slot_table& slots() {
  static slot_table t;
  return t;
}

constexpr int kCreateTries = 10;
constexpr size_t kSlotAt = TDS_HOST_FIELD + 1 + TDS_ENV_FIELD + 1;  // the slot's four digits

char identifier_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' ? c : '_';
}

}  // namespace

void sv_call_param_types(SVDA* d) {
  if (!d) return;
  for (int32_t i = 0; i < d->count; ++i) {
    svda_var& v = d->var[i];
    switch (v.type) {
      case SVDA_FLOAT: tds_server_type(v) = SYBFLT8; break;
      case SVDA_MESSAGE:
        tds_server_type(v) = SYBVARCHAR;
        v.sql_len = v.width > 0 ? static_cast<uint16_t>(v.width - 1) : 0;
        break;
      default: tds_server_type(v) = SYBINT4; break;
    }
  }
}

namespace {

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
    if (type == SYBBINARY || type == SYBCHAR) size = v.type == SVDA_MESSAGE ? v.width : 20;
    if (!attach(v, size)) return false;
  }
  return true;
}

bool sv_alloc_result_buffers(SVDA* d) {
  if (!d) return true;
  for (int32_t i = 0; i < d->count; ++i) {
    svda_var& v = d->var[i];
    const int16_t cls = static_cast<int16_t>(v.sql_class & 0xff);
    size_t size = v.width;
    if (cls == SVDA_CLASS_DATE) size = 8;
    else if (cls == SVDA_CLASS_CHARACTER && v.type != SVDA_MESSAGE) size = 20;
    if (!attach(v, size)) return false;
  }
  return true;
}

namespace {

SVSTMT* prepare_failed(tds_session* s, tds_cursor* c, SVDA* params, SVDA* results, int owns) {
  if (!c->proc.empty() && c->kind == TDS_KIND_PLAIN) sv_release_slot(c->proc);
  if (owns == 1) {
    sv_free_bind_buffers(params);
    sv_free_bind_buffers(results);
  }
  sv_release_descriptors(params, results, owns);
  sv_cursor_free_text(c);
  delete c;
  if (s) s->results_owner = nullptr;
  return nullptr;
}

}  // namespace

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

int tds_create_named(tds_session* s, std::string* name, int function, const char* statement,
                     const std::function<std::string(const std::string&)>& text_for) {
  // A name that exists on the server (left by another connection) is not touched: the next slot
  // is tried, as after any other failure, up to ten names.
  for (int tries = 0; tries < kCreateTries; ++tries) {
    if (!sv_proc_name(s, name)) {
      name->clear();
      sv_set_error(TDS_NO_PROC_SLOT, nullptr);
      sv_report_db_error(function, s, nullptr, statement);
      return -1;
    }
    if (sv_send_ddl(s, *name, text_for(*name), function) == 0) return 0;
    sv_release_slot(*name);
    name->clear();
  }
  return -1;
}

int sv_take_slot() {
  slot_table& t = slots();
  for (int i = 0; i < TDS_PROC_SLOTS; ++i) {
    const auto slot = static_cast<int>(t.cursor % TDS_PROC_SLOTS);
    ++t.cursor;
    if (!t.taken.test(slot)) {
      t.taken.set(slot);
      return slot;
    }
  }
  return -1;
}

int tds_slot_of(const std::string& name) {
  if (name.size() < kSlotAt + 4) return -1;
  int slot = 0;
  for (size_t i = kSlotAt; i < kSlotAt + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
    slot = slot * 10 + (name[i] - '0');
  }
  return slot < TDS_PROC_SLOTS ? slot : -1;
}

void sv_release_slot(const std::string& name) {
  const int slot = tds_slot_of(name);
  if (slot >= 0) slots().taken.reset(static_cast<size_t>(slot));
}

void tds_slots_reset() { slots() = slot_table{}; }

bool sv_proc_name(const tds_session* s, std::string* name) {
  const int slot = sv_take_slot();
  if (slot < 0) return false;
  std::string n;
  for (size_t i = 0; i < TDS_HOST_FIELD; ++i) n += identifier_char(s->host[i] ? s->host[i] : '$');
  // An identifier starts with a letter or '_'.
  if (!std::isalpha(static_cast<unsigned char>(n[0]))) n[0] = '_';
  n += '_';
  for (size_t i = 0; i < TDS_ENV_FIELD; ++i) n += identifier_char(s->env[i] ? s->env[i] : '$');
  n += msg_format("_%04d", slot);
  n += s->token;
  *name = n;
  return true;
}

std::string sv_param_markers(const char* text, const char* form) {
  std::string out;
  int number = 0;
  const char* at = text;
  while (const char* marker = find_param_marker(at)) {
    out.append(at, marker);
    out += msg_format(form, ++number);
    at = marker + 1;
  }
  return out + at;
}

const char* sv_server_type_name(int32_t type, int length, char* buffer, size_t size) {
  const char* sized = nullptr;
  switch (type) {
    case SYBVARBINARY: sized = "varbinary(%d)"; break;
    case SYBVARCHAR: sized = "varchar(%d)"; break;
    case SYBBINARY: sized = "binary(%d)"; break;
    case SYBCHAR: sized = "char(%d)"; break;
    case SYBINT1: return "tinyint";
    case SYBBIT: return "bit";
    case SYBINT2: return "smallint";
    case SYBINT4: return "int";
    case SYBDATETIME4: return "datetime4";
    case SYBREAL: return "real";
    case SYBMONEY: return "money";
    case SYBDATETIME: return "datetime";
    case SYBFLT8: return "float";
    case SYBMONEY4: return "money4";
    default: return nullptr;
  }
  std::snprintf(buffer, size, sized, length);
  return buffer;
}

bool sv_param_list(const SVDA* params, std::string* out) {
  std::string list = "( ";
  for (int32_t i = 0; i < params->count; ++i) {
    const svda_var& v = params->var[i];
    char buffer[32];
    const char* type = sv_server_type_name(tds_server_type(v), v.sql_len, buffer, sizeof buffer);
    if (!type) return false;
    if (i > 0) list += ", ";
    list += msg_format("@%d ", i + 1) + type;
  }
  *out = list + " )";
  return true;
}

std::string sv_proc_text(const tds_cursor* c, const std::string* list) {
  std::string text = "create proc " + c->proc;
  if (list) text += " " + *list;
  text += " as begin ";
  text += c->text ? c->text : "";
  if (c->dml)
    text += msg_format(" if @@error = 0 and @@rowcount = 0 return %d end ", TDS_NO_ROWS_STATUS);
  else
    text += " end ";
  return text;
}

int sv_send_ddl(tds_session* s, const std::string& name, const std::string& text, int function) {
  (void)name;
  tds_clear_error();
  const char* label = nullptr;
  if (tds_run_batch(s, text, &label) == 0) return 0;
  const bool quiet = function == FNC_HS_OPEN || function == FNC_HS_CLOS || function == FNC_HS_NXID ||
                     function == FNC_HS_RDID || function == FNC_HS_SUID;
  sv_report_db_error(function, s, label, quiet ? nullptr : text.c_str());
  tds_cancel(s);
  return -1;
}

SVSTMT* sv_prepare_ex(SVSESS* session, char* text, SVDA* params, SVDA* results, int owns) {
  tds_clear_error();
  auto* s = static_cast<tds_session*>(session);
  if (!s || !text) {
    sv_set_error(TDS_SERVER_FAILED, nullptr);
    sv_release_descriptors(params, results, owns);
    return nullptr;
  }
  auto* c = new (std::nothrow) tds_cursor();
  if (!c) {
    tds_out_of_memory();
    sv_release_descriptors(params, results, owns);
    return nullptr;
  }
  while (*text == ' ') ++text;
  c->kind = statement_kind(text);
  if (c->kind == TDS_KIND_PLAIN) {
    c->dml = text_starts_word_nocase(text, "insert") || text_starts_word_nocase(text, "update") ||
             text_starts_word_nocase(text, "delete");
    if (!sv_cursor_set_text(c, sv_param_markers(text, "@%d").c_str())) {
      tds_out_of_memory();
      return prepare_failed(s, c, params, results, owns);
    }
    if (sv_create_proc(s, c, params) != 0) return prepare_failed(s, c, params, results, owns);
    if (!sv_alloc_param_buffers(params) || !sv_alloc_result_buffers(results)) {
      tds_out_of_memory();
      return prepare_failed(s, c, params, results, owns);
    }
  } else if (c->kind == TDS_KIND_CALL) {
    c->proc = word_before_paren(text);
    if (c->proc.size() > TDS_NAME_MAX) c->proc.resize(TDS_NAME_MAX);
    sv_call_param_types(params);
    sv_call_param_types(results);
    if (!sv_cursor_set_text(c, text) || !sv_alloc_result_buffers(results)) {
      tds_out_of_memory();
      return prepare_failed(s, c, params, results, owns);
    }
  } else {
    if (!sv_cursor_set_text(c, text)) {
      tds_out_of_memory();
      return prepare_failed(s, c, params, results, owns);
    }
  }
  c->params = params;
  c->results = results;
  c->session = s;
  sv_cursor_link(c);
  s->results_owner = c;
  return c;
}

int sv_close_cursor(SVSTMT* cursor) {
  tds_clear_error();
  auto* c = static_cast<tds_cursor*>(cursor);
  if (!c) return 0;
  auto* s = static_cast<tds_session*>(c->session);
  if (s && c->kind == TDS_KIND_PLAIN && !c->proc.empty()) {
    sv_release_slot(c->proc);
    sv_drop_proc(FNC_HS_CLST, s, c->proc, c->text);
  }
  if (s) s->results_owner = nullptr;
  sv_free_bind_buffers(c->params);
  sv_free_bind_buffers(c->results);
  sv_cursor_release_descriptors(c);
  sv_cursor_unlink(c);
  sv_cursor_free_text(c);
  delete c;
  return 0;
}
