// Describes: a select statement parsed on a cursor of its own and its select list described item
// by item with odescr, without executing it. A table is described through "SELECT * FROM", the
// parameters of a plain statement through the core's describe-by-select query, those of a
// procedure call through Oracle's description of the procedure (odessp).
#include "backends/oracle/oci_describe.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "backends/oracle/oci_prepare.h"
#include "backends/oracle/oci_report.h"
#include "backends/oracle/oci_retry.h"
#include "backends/oracle/oci_rewrite.h"
#include "backends/oracle/oci_vars.h"
#include "core/backend/backend_kit.h"
#include "core/backend/describe_select.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/sql_text.h"
#include "lib/statement_kind.h"
#include "lib/string_helpers.h"

namespace {

// The most procedure arguments odessp is given room for; a larger count is refused.
constexpr int kArguments = 256;

struct described {
  int32_t size;
  int16_t type;
  std::string name;
};


const char* skip(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  return p;
}

// An Oracle cursor of the describe's own, closed when it goes.
struct own_cursor {
  cda_def cda{};
  bool open = false;
  SVSESS* session = nullptr;
  int function = 0;
  // Closes only a cursor that oopen opened, also when parsing on it failed.
  ~own_cursor() {
    if (open) oci_close_area(session, &cda, function, nullptr);
  }
};

// Opens a cursor on the session's login and parses the text on it, reporting every failure under
// function. The cursor is marked open only after oopen succeeds, so c's destructor closes exactly
// what was opened.
bool open_and_parse(SVSESS* session, own_cursor& c, const char* text, int function, const char* parse_label) {
  auto* s = oracle_session_of(session);
  if (!s || !s->login) {
    sv_set_last_error(ORA_NOT_CONNECTED);
    sv_report_oci_error(function, session, "oopen", text);
    return false;
  }
  const int rc = oci_call_retry::oopen(&c.cda, &s->login->lda);
  sv_set_last_error(rc);
  if (oci_failed(rc)) {
    sv_report_oci_error(function, session, "oopen", text);
    return false;
  }
  c.open = true;
  c.session = session;
  c.function = function;
  if (sv_parse(session, &c.cda, text) != 0) {
    sv_report_oci_error(function, session, parse_label, text);
    return false;
  }
  return true;
}

// The text with its markers as Oracle placeholders, copied (the rewrite buffer is shared); false out
// of memory.
bool rewritten_copy(const char* text, std::string* out) {
  const char* r = sv_rewrite_sql(text, param_marker_number(text, text + std::strlen(text)), nullptr);
  if (!r) {
    sv_memory_refused();
    return false;
  }
  *out = r;
  return true;
}

int16_t direction_of(uint8_t mode) {
  switch (mode) {
    case OCI_MODE_OUT: return SVDA_DIR_OUTPUT;
    case OCI_MODE_INOUT: return SVDA_DIR_INOUT;
    default: return SVDA_DIR_INPUT;
  }
}

struct procedure_arguments {
  uint16_t overload[kArguments], position[kArguments], level[kArguments], name_length[kArguments],
      type[kArguments];
  char name[kArguments][OCI_ARG_NAME_SIZE];
  uint8_t defaulted[kArguments], mode[kArguments], radix[kArguments];
  uint32_t size[kArguments], spare[kArguments];
  int16_t precision[kArguments], scale[kArguments];
  uint32_t count = kArguments;
};

}  // namespace

// odescr's own return is not used: the cursor data area's rc carries the result, and it also goes
// into sv_last_error.
int sv_describe_item(cda_def* cda, int position, int32_t* size, int16_t* type, char* name, int32_t* name_length) {
  oci_call_retry::odescr(cda, position, size, type, name, name_length, nullptr);
  sv_set_last_error(cda->rc);
  return cda->rc;
}

// Sets the entry from an Oracle type and size. sql_len is clamped into 0..0xFFFE so that it fits
// uint16_t, and the oracle type stays 0 unless the column is CHAR.
void sv_describe_fill(const SVDA* d, svda_var& v, int16_t type, int32_t size, const char* name, int32_t length) {
  const auto sql_len = static_cast<uint16_t>(std::clamp<int32_t>(size, 0, 0xFFFE));
  oci_var_oracle_type(v) = 0;
  const auto set = [&v](uint16_t value_type, uint16_t width, int16_t sql_class, uint16_t length) {
    v.type = value_type;
    v.width = width;
    v.sql_class = sql_class;
    v.sql_len = length;
  };
  if (type == OCI_TYPE_NUMBER || type == 3 || type == 4) {
    set(SVDA_FLOAT, 8, SVDA_CLASS_NUMBER, sql_len);
  } else if (type == OCI_TYPE_LONG) {
    set(SVDA_MESSAGE, 256, SVDA_CLASS_CHARACTER, sql_len);
  } else if (type == OCI_TYPE_DATE) {
    set(SVDA_MESSAGE, 20, SVDA_CLASS_DATE, OCI_DATE_BYTES);
  } else {
    // A character column with no size gets 80, and the width adds one byte for the NUL: a size of
    // 30 gives width 31 and sql_len 30.
    const uint16_t length = sql_len == 0 ? 80 : sql_len;
    set(SVDA_MESSAGE, static_cast<uint16_t>(length + 1), SVDA_CLASS_CHARACTER, length);
    if (type == OCI_TYPE_CHAR) oci_var_oracle_type(v) = OCI_EXT_CHAR;
  }
  std::string n(name ? name : "");
  // The name is cut to length when length is not negative, and then its trailing spaces are
  // dropped.
  if (length >= 0 && static_cast<size_t>(length) < n.size()) n.resize(static_cast<size_t>(length));
  while (!n.empty() && n.back() == ' ') n.pop_back();
  svda_set_name(d, v, n);
}

SVDA* sv_describe_text(SVSESS* session, const char* text, int function) {
  own_cursor c;
  if (!open_and_parse(session, c, text, function, "osql3_oparse")) return nullptr;
  // One pass over the select list; the entries are filled from what it kept.
  std::vector<described> items;
  // Positions run from 1 until odescr fails: for "SELECT a, b", positions 1 and 2 describe and 3
  // answers ORA_NOT_IN_SELECT_LIST, the normal end.
  for (int position = 1;; ++position) {
    int32_t size = 0;
    int16_t type = 0;
    char name[OCI_NAME_MAX + 1] = {};
    int32_t length = OCI_NAME_MAX;
    if (sv_describe_item(&c.cda, position, &size, &type, name, &length) != 0) break;
    items.push_back({size, type, std::string(name, static_cast<size_t>(std::clamp<int32_t>(length, 0, OCI_NAME_MAX)))});
  }
  // Any other code that ended the loop is a failure of the describe.
  if (sv_last_error != ORA_NOT_IN_SELECT_LIST) {
    sv_report_oci_error(function, session, "odescr", text);
    return nullptr;
  }
  sv_set_last_error(0);
  svda_ptr d(svda_new(static_cast<int32_t>(items.size())));
  if (!d) {
    sv_memory_refused();
    return nullptr;
  }
  for (size_t i = 0; i < items.size(); ++i)
    sv_describe_fill(d.get(), d->var[i], items[i].type, items[i].size, items[i].name.c_str(), -1);
  return d.release();
}

SVDA* sv_describe_select(SVSESS* session, char* text) {
  return sv_memory_guarded([&] { return sv_describe_text(session, text, FNC_HS_DESC); }, nullptr);
}

// A name of 1 to max characters that starts with a letter and goes on with letters, digits, '_',
// '$' or '#'.
bool oci_identifier_ok(std::string_view name, size_t max) {
  if (name.empty() || name.size() > max || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$' && c != '#') return false;
  return true;
}

bool oci_table_name_ok(const char* table) {
  if (!table || !*table) return false;
  const std::string_view text = table;
  const size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return oci_identifier_ok(text);
  // Only one dot is allowed: in "a.b.c" the owner part "a.b" holds a dot and is refused.
  return oci_identifier_ok(text.substr(0, dot)) && oci_identifier_ok(text.substr(dot + 1));
}

SVDA* sv_describe(SVSESS* session, char* table) {
  sv_set_last_error(0);
  return sv_memory_guarded(
      [&]() -> SVDA* {
        // The name is checked before it is formatted into the statement text, so only identifier
        // characters reach it.
        if (!oci_table_name_ok(table)) {
          sv_set_last_error(OCI_BAD_NAME);
          sv_report_oci_error(FNC_HS_DESC, session, "oparse", nullptr);
          return nullptr;
        }
        const std::string text = msg_format("SELECT * FROM %s", table);
        return sv_describe_text(session, text.c_str(), FNC_HS_DESC);
      },
      nullptr);
}

// Copies, in order, the entries of the given direction until destination is full; an input split
// also takes INOUT entries, and an output split does not.
void sv_split_by_direction(SVDA* destination, const SVDA* source, int16_t direction) {
  int32_t to = 0;
  for (int32_t e = 0; e < source->count && to < destination->count; ++e) {
    const int16_t d = source->var[e].direction;
    if (d == direction || (direction == SVDA_DIR_INPUT && d == SVDA_DIR_INOUT)) destination->var[to++] = source->var[e];
  }
}

// Parses the rewritten call on a cursor of its own, then asks odessp about the procedure named
// before the parenthesis and maps each marker to an argument of the first overload. When no
// argument is OUTPUT, every entry goes to params; otherwise inputs and INOUT go to params and
// OUTPUT goes to results.
int sv_describe_proc(SVSESS* session, const char* text, SVDA** params, SVDA** results) {
  const int markers = param_marker_number(text, text + std::strlen(text));
  std::string rewritten;
  if (!rewritten_copy(text, &rewritten)) return -1;
  own_cursor c;
  if (!open_and_parse(session, c, rewritten.c_str(), FNC_HS_DSQL, "oparse")) return -1;
  // A call without markers needs no descriptors, so it returns -1 without an error.
  if (markers == 0) return -1;
  const std::string name = word_before_paren(text);
  auto args = std::make_unique<procedure_arguments>();
  std::memset(args->name, 0, sizeof args->name);
  auto* s = oracle_session_of(session);
  const int rc = oci_call_retry::odessp(&s->login->lda, name.c_str(), args->overload, args->position, args->level,
                                  args->name, args->name_length, args->type, args->defaulted, args->mode, args->size,
                                  args->precision, args->scale, args->radix, args->spare, &args->count);
  sv_set_last_error(rc);
  if (oci_failed(rc)) {
    sv_report_oci_error(FNC_HS_DSQL, session, "odessp", name.c_str());
    return -1;
  }
  sv_set_last_error(0);
  const auto count = static_cast<int32_t>(args->count);
  if (count > kArguments) return -1;
  // A function's return value is argument position 0, so a call with a return marker starts the
  // search there.
  const uint16_t first_position = has_return_param(text) ? 0 : 1;
  int32_t first = 0;
  while (first < count && args->position[first] != first_position) ++first;
  if (first == count) return -1;
  int32_t end = first;
  while (end < count && args->overload[end] == args->overload[first]) ++end;
  if (end - first < markers) return -1;

  svda_ptr all(svda_new(markers));
  if (!all) {
    sv_memory_refused();
    return -1;
  }
  const char* p = std::strchr(text, '{');
  p = skip(p ? p + 1 : text);
  const char* start = p;
  int counter = 0, depth = 0, inputs = 0, outputs = 0;
  bool quoted = false;
  int32_t at = first;
  for (int e = 1; e <= markers; ++e) {
    for (; *p; ++p) {
      if (*p == '\'') quoted = !quoted;
      if (quoted) continue;
      if (*p == '(') ++depth;
      if (*p == ')') --depth;
      if (*p == '?') break;
    }
    if (!*p) return -1;
    // A marker at the very start, the return value's, keeps counter 0, and each later one takes
    // the next position: in "{? = call f(?, ?)}" markers 1, 2 and 3 map to positions 0, 1 and 2,
    // and in "{call p(?, ?)}" to 1 and 2.
    if (p != start) ++counter;
    ++p;
    while (at < end && args->position[at] != counter) ++at;
    if (at == end) return -1;  // no argument at the marker's place: no descriptors, no error
    svda_var& v = all->var[e - 1];
    int32_t entry = at;
    // An argument followed by an entry of a deeper level is a PL/SQL table, and that element entry
    // gives the type.
    if (at + 1 < end && args->level[at + 1] > 0) {
      entry = at + 1;
      v.nullable = -1;  // a PL/SQL table: bound as an array
    }
    sv_describe_fill(all.get(), v, static_cast<int16_t>(args->type[entry]), static_cast<int32_t>(args->size[entry] & 0xFFFF),
                     msg_format(":V%d", e).c_str(), -1);
    // A marker nested deeper than the call's own parentheses gets no SQL class or length.
    if (depth > 1) {
      v.sql_class = 0;
      v.sql_len = 0;
    }
    // The direction comes from the argument itself, not from a table's element entry.
    v.direction = direction_of(args->mode[at]);
    if (v.direction == SVDA_DIR_OUTPUT)
      ++outputs;
    else
      ++inputs;
  }
  if (outputs == 0) {
    *params = all.release();
    return 0;
  }
  // inputs counts every non-OUTPUT entry, so the splits fill in and res exactly; with no inputs,
  // params is null.
  svda_ptr in(inputs > 0 ? svda_new(inputs) : nullptr);
  svda_ptr res(svda_new(outputs));
  if ((inputs > 0 && !in) || !res) {
    sv_memory_refused();
    return -1;
  }
  if (in) sv_split_by_direction(in.get(), all.get(), SVDA_DIR_INPUT);
  sv_split_by_direction(res.get(), all.get(), SVDA_DIR_OUTPUT);
  *params = in.release();
  // Without a results pointer, the output entries are freed with res.
  if (results) *results = res.release();
  return 0;
}

namespace {

// Describes a SELECT's list as results, then the parameters: a procedure call through
// sv_describe_proc, and any other statement through the describe-by-select query that
// build_describe_select makes. Success depends on sv_last_error alone.
int describe_sql(SVSESS* session, char* text, SVDA** params, SVDA** results) {
  if (!text) return 0;
  text = const_cast<char*>(skip(text));
  if (results && text_starts_nocase(text, "SELECT")) {
    std::string rewritten;
    if (!rewritten_copy(text, &rewritten)) return -1;
    *results = sv_describe_text(session, rewritten.c_str(), FNC_HS_DSQL);
    name_describe_columns(nullptr, *results, SVDA_DIR_OUTPUT);
    if (sv_last_error != 0) return -1;
  }
  if (!params) return 0;
  if (statement_kind(text) == STATEMENT_PROCEDURE) {
    SVDA* call_results = nullptr;
    // Its return is not read: a refusal that sets no error leaves params null, and the describe
    // succeeds with none.
    sv_describe_proc(session, text, params, results ? &call_results : nullptr);
    // The call's output arguments replace any results the SELECT path produced.
    if (call_results) {
      if (results && *results) svda_destroy(*results);
      *results = call_results;
    }
  } else if (const char* query = build_describe_select(session, text)) {
    const std::string q = query;
    *params = sv_describe_text(session, q.c_str(), FNC_HS_DSQL);
    name_describe_columns(q.c_str(), *params, SVDA_DIR_INPUT);
  }
  if (sv_last_error == 0) return 0;
  if (results) {
    svda_destroy(*results);
    *results = nullptr;
  }
  return -1;
}

}  // namespace

int sv_describe_sql(SVSESS* session, char* text, SVDA** params, SVDA** results) {
  // The outputs are nulled first, so every early return leaves them null; out of memory drops what
  // was described and answers -1.
  sv_set_last_error(0);
  if (params) *params = nullptr;
  if (results) *results = nullptr;
  return sv_memory_guarded([&] { return describe_sql(session, text, params, results); }, [&] {
    sv_drop_described(params, results);
    return -1;
  });
}
