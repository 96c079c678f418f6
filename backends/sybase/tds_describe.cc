// Describes on a Sybase server: the columns of a "WHERE 1=2" select as DB-Library reports them,
// the parameters of a plain statement through the core's describe-by-select builder after a
// parse-only run, and the names of a call's parameters.
#include "backends/sybase/tds_describe.h"

#include <cctype>
#include <cstring>
#include <string>

#include "backends/sybase/tds_batch.h"
#include "backends/sybase/tds_procs.h"
#include "backends/sybase/tds_report.h"
#include "core/backend/backend_kit.h"
#include "core/backend/describe_select.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/sql_text.h"
#include "lib/statement_kind.h"
#include "lib/string_helpers.h"

// Sets the entry's value type, class and width from the server type; sql_len must already hold the
// server length. An unlisted type returns false, but the server type has already been stored and
// the class set to number.
bool tds_entry_from_type(svda_var& v, int32_t type, bool named, tds_type_source source) {
  const uint16_t length = v.sql_len;
  tds_server_type(v) = type;
  v.sql_class = SVDA_CLASS_NUMBER;
  switch (type) {
    case SYBVARBINARY:
    case SYBVARCHAR:
    case SYBBINARY:
    case SYBCHAR:
      v.type = SVDA_MESSAGE;
      v.sql_class = SVDA_CLASS_CHARACTER;
      // Text and binary get their length plus a terminator, so a length of 30 gives width 31.
      v.width = static_cast<uint16_t>(length + 1);
      return true;
    case SYBBIT:
      // A bit is analog when it comes from an index key and digital otherwise; both take 2 bytes.
      v.type = source == tds_type_source::index_key ? SVDA_ANALOG : SVDA_DIGITAL;
      v.width = 2;
      return true;
    case SYBINT1:
    case SYBINT2:
      v.type = SVDA_ANALOG;
      v.width = 2;
      return true;
    case SYBINT4:
      v.type = SVDA_LONG_ANALOG;
      v.width = 4;
      return true;
    case SYBDATETIME4:
    case SYBDATETIME:
      v.type = SVDA_MESSAGE;
      // A named datetime column stays a date of width 20. An unnamed one is retyped as
      // 30-character text of width 31.
      if (named) {
        v.sql_class = SVDA_CLASS_DATE;
        v.width = 20;
      } else {
        tds_server_type(v) = SYBCHAR;
        v.sql_class = SVDA_CLASS_CHARACTER;
        v.width = 31;
        v.sql_len = 30;
      }
      return true;
    case SYBREAL:
    case SYBMONEY:
    case SYBMONEY4:
    case SYBFLT8:
      v.type = SVDA_FLOAT;
      v.width = 8;
      return true;
    default: return false;
  }
}

int sv_describe_columns(tds_session* s, int function, SVDA* d, const std::string& text) {
  for (int32_t j = 0; j < d->count; ++j) {
    svda_var& v = d->var[j];
    int32_t type = dbcoltype(s->dbproc, j + 1);
    if (type == -1) {
      sv_report_db_error(function, s, "dbcoltype", text.c_str());
      return -1;
    }
    // Decimal columns are described as 8-byte floats.
    if (type == SYBDECIMAL) type = SYBFLT8;
    v.sql_len = static_cast<uint16_t>(dbcollen(s->dbproc, j + 1));
    const char* name = dbcolname(s->dbproc, j + 1);
    svda_set_name(d, v, name ? name : "");
    v.nullable = 1;
    if (!tds_entry_from_type(v, type, name && *name, tds_type_source::result_column)) {
      sv_set_error(TDS_UNSUPPORTED_TYPE, v.name);
      sv_report_db_error(function, s, v.name, text.c_str());
      return -1;
    }
  }
  return 0;
}

// Runs the text and describes the columns of its first result. Every exit, success included,
// cancels so that no rows stay pending on the connection.
SVDA* sv_describe_statement(tds_session* s, const std::string& text, int function) {
  const char* label = "dbcmd";
  if (dbcmd(s->dbproc, text.c_str()) == FAIL) goto failed;
  label = "dbsqlexec";
  if (dbsqlexec(s->dbproc) == FAIL) goto failed;
  label = "dbresults";
  if (dbresults(s->dbproc) != SUCCEED) goto failed;
  {
    svda_ptr d(svda_new(dbnumcols(s->dbproc)));
    if (!d) {
      tds_cancel(s);
      sv_memory_refused();
      return nullptr;
    }
    if (sv_describe_columns(s, function, d.get(), text) != 0) {
      tds_cancel(s);
      return nullptr;
    }
    tds_cancel(s);
    return d.release();
  }
failed:
  sv_report_db_error(function, s, label, text.c_str());
  tds_cancel(s);
  return nullptr;
}

int sv_parse_only(tds_session* s, const char* text) {
  // Each parameter marker becomes a quoted '@' plus its number, so the parse-only batch reads it
  // as a literal.
  const std::string parsed = sv_param_markers(text, "'@%d'");
  const char* label = "dbsetopt";
  int rc = -1;
  if (dbsetopt(s->dbproc, DBPARSEONLY, "", 0) != FAIL) rc = tds_run_batch(s, parsed, &label);
  // The error and the server-error flag are saved before the cancel and the reset batch, which
  // could overwrite them. The error is put back afterwards, so it reflects the parse alone.
  const int32_t error = sv_last_error;
  const bool server_error = tds_server_error();
  tds_cancel(s);
  // Clearing the option is a batch of its own.
  const char* ignored = nullptr;
  tds_run_batch(s, "set parseonly off", &ignored);
  sv_set_last_error(error);
  if (rc == 0 && !server_error) {
    sv_report_clear();
    return 0;
  }
  sv_report_db_error(FNC_HS_DSQL, s, label, text);
  return -1;
}

namespace {

bool is_word_at(const char* text, const char* at, const char* word) {
  if (!text_starts_nocase(at, word)) return false;
  // The start of the text counts as a boundary, like NUL, white space, parentheses and commas. So
  // "UNIONS" does not match, but "(SELECT" does.
  const auto before = at == text ? ' ' : at[-1];
  const char after = at[std::strlen(word)];
  auto boundary = [](char c) { return c == '\0' || std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == ','; };
  return boundary(before) && boundary(after);
}

const char* find_word(const char* text, const char* from, const char* word) {
  for (const char* p = from; *p; ++p)
    if (is_word_at(text, p, word)) return p;
  return nullptr;
}

// The end of a FROM list that starts at `at`.
const char* list_end(const char* at) {
  // A FROM list ends at ')' or at a space that follows no comma and precedes one of these words.
  // In "a, b WHERE x" it ends at the space before WHERE.
  static const char* const ends[] = {"WHERE ", "GROUP ", "HAVING ", "ORDER ", "COMPUTE ", "FOR "};
  const char* p = at;
  for (; *p; ++p) {
    if (*p == ')') return p;
    if (*p == ' ' && p > at && p[-1] != ',') {
      for (const char* e : ends)
        if (text_starts_nocase(p + 1, e)) return p;
    }
  }
  return p;
}

}  // namespace

bool tds_table_name_ok(const char* name) {
  // The whole name may have at most 100 characters, and an owner before the first dot at most 30.
  if (!name || !*name || std::strlen(name) > 100) return false;
  // An owner may stand before the table: owner.table.
  const char* dot = std::strchr(name, '.');
  if (!dot) return is_sql_identifier(name, 100);
  const std::string owner(name, dot);
  return is_sql_identifier(owner.c_str(), 30) && is_sql_identifier(dot + 1, 100);
}

// Rewrites each part between UNION keywords as its text from SELECT to the end of its FROM list,
// followed by " WHERE 1=2 ". The describe then returns columns without rows.
std::string sv_select_lists(const char* text) {
  std::string out;
  // The parts between the UNION keywords.
  const char* part = text;
  while (part && *part) {
    const char* next = find_word(text, part + 1, "UNION");
    const std::string piece(part, next ? next : part + std::strlen(part));
    const char* p = piece.c_str();
    const char* select = find_word(p, p, "SELECT");
    const char* from = select ? find_word(p, select, "FROM") : nullptr;
    const char* list = from ? nth_word(from, 2) : nullptr;
    // A part without SELECT, without FROM, or with nothing after FROM gives back the whole text
    // unchanged.
    if (!list || !*list) return text;
    const char* end = list_end(list);
    if (is_word_at(p, p, "UNION")) out += "UNION ";
    out.append(select, end);
    out += " WHERE 1=2 ";
    part = next;
  }
  return out.empty() ? std::string(text) : out;
}

namespace {

SVDA* describe(SVSESS* session, char* table) {
  auto* s = static_cast<tds_session*>(session);
  if (!s) return nullptr;
  if (!tds_table_name_ok(table)) {
    sv_set_error(TDS_BAD_NAME, table ? table : "");
    return nullptr;
  }
  // Pending results are cancelled first and the owner is cleared, since whatever that cursor had
  // left is gone.
  if (!tds_cancel(s)) {
    sv_report_db_error(FNC_HS_DESC, s, "dbcancel", table);
    return nullptr;
  }
  s->results_owner = nullptr;
  return sv_describe_statement(s, msg_format("SELECT * FROM %s WHERE 1=2", table), FNC_HS_DESC);
}

}  // namespace

SVDA* sv_describe(SVSESS* session, char* table) {
  sv_report_clear();
  return sv_memory_guarded([&] { return describe(session, table); },
                           [&] { return tds_describe_refused(static_cast<tds_session*>(session)); });
}

// A call gets names only. A text with a return parameter makes entry 0 an output named
// RETURN_VALUE, then Var2, Var3 and so on; otherwise the inputs are Var1, Var2 and so on. A text
// with no name before its parenthesis, or with no markers, returns 0 and describes nothing.
int sv_describe_proc(const char* text, SVDA** params) {
  if (word_before_paren(text).empty()) return 0;
  const int n = param_marker_number(text, text + std::strlen(text));
  if (n <= 0) return 0;
  svda_ptr d(svda_new(n));
  if (!d) {
    sv_memory_refused();
    return -1;
  }
  const bool returns = has_return_param(text) != 0;
  for (int i = 0; i < n; ++i) {
    svda_var& v = d->var[i];
    if (i == 0 && returns) {
      svda_set_name(d.get(), v, "RETURN_VALUE");
      v.direction = SVDA_DIR_OUTPUT;
    } else {
      svda_set_name(d.get(), v, msg_format("Var%d", i + 1));
      v.direction = SVDA_DIR_INPUT;
    }
  }
  *params = d.release();
  return 0;
}

int sv_describe_params(tds_session* s, const char* text, SVDA** params, SVDA** results) {
  if (const char* q = build_describe_select(s, text)) {
    const std::string query = q;
    svda_ptr p(sv_describe_statement(s, query, FNC_HS_DSQL));
    if (!p) return -1;
    // When the described count differs from the marker count, the entries stay unnamed and
    // TDS_MARKER_PLACEMENT is set, but they are still returned.
    if (p->count == param_marker_number(text, text + std::strlen(text))) {
      name_describe_columns(query.c_str(), p.get(), SVDA_DIR_INPUT);
    } else {
      sv_set_error(TDS_MARKER_PLACEMENT, "describe variables");
    }
    *params = p.release();
  } else if (sv_last_error == TDS_OUT_OF_MEMORY) {
    return -1;
  }
  // Only a select has result columns to describe.
  if (!text_starts_word_nocase(text, "select")) return 0;
  // The report is cleared after the result describe only when no error was set before it, so that
  // a TDS_MARKER_PLACEMENT error survives.
  const int32_t kept = sv_last_error;
  svda_ptr r(sv_describe_statement(s, sv_select_lists(text), FNC_HS_DSQL));
  if (!r) {
    // A failed result describe also frees any parameters already described, so the caller gets
    // neither.
    svda_destroy(*params);
    *params = nullptr;
    return -1;
  }
  if (kept == 0) sv_report_clear();
  name_describe_columns(nullptr, r.get(), SVDA_DIR_OUTPUT);
  *results = r.release();
  return 0;
}

namespace {

int describe_sql(SVSESS* session, char* text, SVDA** params, SVDA** results) {
  auto* s = static_cast<tds_session*>(session);
  if (params) *params = nullptr;
  if (results) *results = nullptr;
  // Both outputs are nulled before any check, so every failure leaves them null.
  if (!s || !text || !params || !results) {
    sv_set_error(TDS_SERVER_FAILED, nullptr);
    return -1;
  }
  if (!tds_cancel(s)) {
    sv_report_db_error(FNC_HS_DSQL, s, "dbcancel", text);
    return -1;
  }
  s->results_owner = nullptr;
  while (*text == ' ') ++text;
  if (statement_kind(text) == STATEMENT_PROCEDURE) return sv_describe_proc(text, params);
  if (sv_parse_only(s, text) != 0) return -1;
  return sv_describe_params(s, text, params, results);
}

}  // namespace

SVDA* tds_describe_refused(tds_session* s) {
  tds_abandon(s);
  return nullptr;
}

int sv_describe_sql(SVSESS* session, char* text, SVDA** params, SVDA** results) {
  sv_report_clear();
  // When memory is refused, anything described so far is dropped and the connection is left with
  // nothing half built or pending.
  return sv_memory_guarded([&] { return describe_sql(session, text, params, results); }, [&] {
    sv_drop_described(params, results);
    tds_describe_refused(static_cast<tds_session*>(session));
    return -1;
  });
}
