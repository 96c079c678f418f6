// Plain statements as temporary stored procedures: the process-wide procedure slots, the names
// made from them, the procedure texts with their parameter lists, their creation on the server
// and their drop.
#include "backends/sybase/tds_procs.h"

#include <bitset>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "backends/sybase/tds_batch.h"
#include "backends/sybase/tds_report.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/sql_text.h"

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
    int sent;
    try {
      sent = sv_send_ddl(s, *name, text_for(*name), function);
    } catch (...) {
      // A name whose procedure may not exist is never kept: a refusal gives it up.
      sv_release_slot(*name);
      name->clear();
      throw;
    }
    if (sent == 0) return 0;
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
  std::string n;
  for (size_t i = 0; i < TDS_HOST_FIELD; ++i) n += identifier_char(s->host[i] ? s->host[i] : '$');
  // An identifier starts with a letter or '_'.
  if (!std::isalpha(static_cast<unsigned char>(n[0]))) n[0] = '_';
  n += '_';
  for (size_t i = 0; i < TDS_ENV_FIELD; ++i) n += identifier_char(s->env[i] ? s->env[i] : '$');
  n.reserve(n.size() + 5 + std::strlen(s->token));
  // The slot is taken once nothing more can be refused, so that a refusal takes no slot.
  const int slot = sv_take_slot();
  if (slot < 0) return false;
  char number[16];
  std::snprintf(number, sizeof number, "_%04d", slot);
  n += number;
  n += s->token;
  *name = std::move(n);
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
  // a line break of its own after the statement: a text that ends in a "--" comment would take
  // the rest of the line, and with it the block's end, into the comment
  text += "\n";
  if (c->dml)
    text += msg_format(" if @@error = 0 and @@rowcount = 0 return %d end ", TDS_NO_ROWS_STATUS);
  else
    text += " end ";
  return text;
}

int sv_send_ddl(tds_session* s, const std::string& name, const std::string& text, int function) {
  (void)name;
  sv_report_clear();
  const char* label = nullptr;
  if (tds_run_batch(s, text, &label) == 0) return 0;
  const bool quiet = function == FNC_HS_OPEN || function == FNC_HS_CLOS || function == FNC_HS_NXID ||
                     function == FNC_HS_RDID || function == FNC_HS_SUID;
  sv_report_db_error(function, s, label, quiet ? nullptr : text.c_str());
  tds_cancel(s);
  return -1;
}

int sv_drop_proc(int function, tds_session* s, const std::string& name, const char* text) {
  const char* label = "dbcancel";
  if (!tds_cancel(s)) {
    sv_report_db_error(function, s, label, text);
    return -1;
  }
  sv_report_clear();
  const int rc = tds_run_batch(s, "drop proc " + name, &label);
  // A procedure that is gone already counts as dropped.
  if (rc != 0 && tds_last_message() != TDS_MSG_NO_SUCH_OBJECT) {
    sv_report_db_error(function, s, label, text);
    return -1;
  }
  sv_report_clear();
  return 0;
}
