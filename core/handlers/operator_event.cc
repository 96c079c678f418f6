// Operator events: the WRITER session, the INSERT built from the event's fields, and the handler.
#include "core/handlers/operator_event.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/aliases/alias_reconnect.h"
#include "core/aliases/aliases.h"
#include "core/aliases/backend_failure.h"
#include "core/backend/backend.h"
#include "core/backend/svda.h"
#include "core/base/task_status.h"
#include "core/handlers/handler_replies.h"
#include "core/handlers/hist_request.h"
#include "core/protocol/mailbox_reply.h"
#include "core/schema/schema_catalogue.h"
#include "core/schema/schema_tables.h"
#include "core/sessions/sessions.h"
#include "core/sessions/statements.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/sql_text.h"
#include "lib/statement_kind.h"
#include "platform/os/os.h"

namespace {

// Set only through operator_event_set_login. The set flag lets an explicit login, even one of
// empty strings, win over the defaults and the environment.
struct login_setting {
  bool set = false;
  std::string user;
  std::string password;
};

// A function-local static: one login per process, created on first use and shared by the setter
// and the reader.
login_setting& configured_login() {
  static login_setting login;
  return login;
}

// The column an event field goes to: the first whose role names the field.
const schema_column* column_for_field(const schema_entry& schema, const std::string& field) {
  // Columns are searched in schema order. A column whose role names no field (null) never matches,
  // so the first column whose role field equals the name wins.
  for (const schema_column& c : schema.columns) {
    const char* role_field = schema_role_field(c.role);
    if (role_field && schema_name_equal(role_field, field)) return &c;
  }
  return nullptr;
}

// The n-th field of that name (from 0), or null.
const operator_field* nth_field(const std::vector<operator_field>& fields, const std::string& name, int n) {
  // Because of the short-circuit, n is counted down only for fields of that name: with n = 1, the
  // second field named so is returned.
  for (const operator_field& f : fields)
    if (schema_name_equal(f.name, name) && n-- == 0) return &f;
  return nullptr;
}

// A whole text as a number: false when it is none or does not fit a double.
bool text_number(const std::string& text, double* out) {
  const char* start = text.c_str();
  char* end = nullptr;
  // errno is cleared first because strtod only sets it on failure. A stale ERANGE would otherwise
  // refuse a good number.
  errno = 0;
  const double v = std::strtod(start, &end);
  while (end && *end == ' ') ++end;
  // Trailing spaces are accepted, while leading ones are already skipped by strtod. "12 " gives
  // 12; "12x", "" and "1e400" (ERANGE) are refused, and "inf" or "nan" are refused by isfinite.
  if (end == start || !end || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// The range is checked on the unrounded double before the cast, because casting an out-of-range
// double to an integer is undefined. For int16_t, 32767.4 is stored as 32767 and 32767.6 is
// refused. llround rounds halves away from zero, so 2.5 becomes 3. memcpy writes into the byte
// buffer with no alignment requirement.
template <class T>
bool store_integer(uint8_t* at, size_t width, double v) {
  if (width < sizeof(T) || v < static_cast<double>(std::numeric_limits<T>::min()) ||
      v > static_cast<double>(std::numeric_limits<T>::max()))
    return false;
  const T x = static_cast<T>(std::llround(v));
  std::memcpy(at, &x, sizeof x);
  return true;
}

// Row 0 of the parameter takes the value: 0 set, -1 NULL.
int32_t put_value(svda_var& v, const std::string& value) {
  // An empty value, a missing buffer or a zero width all give NULL. The whole buffer is zeroed
  // first, so a short text ends in NULs and any bytes past the stored integer are 0.
  if (value.empty() || !v.data || v.width == 0) return -1;
  std::memset(v.data, 0, v.width);
  if (v.type == SVDA_MESSAGE) {
    // At most width - 1 bytes are copied, so the last byte keeps the 0 from memset. With width 8,
    // a nine-character text keeps its first seven.
    std::memcpy(v.data, value.data(), std::min<size_t>(value.size(), v.width - 1u));
    return 0;
  }
  double number = 0;
  // A value that is not a whole number text becomes NULL for a numeric column; the event is not
  // refused.
  if (!text_number(value, &number)) return -1;
  switch (v.type) {
    // Digital and analog parameters take a 16-bit integer, long analog a 32-bit one and float a
    // double. A buffer too narrow for its type, or any other type, gives NULL.
    case SVDA_DIGITAL:
    case SVDA_ANALOG:
      return store_integer<int16_t>(v.data, v.width, number) ? 0 : -1;
    case SVDA_LONG_ANALOG:
      return store_integer<int32_t>(v.data, v.width, number) ? 0 : -1;
    case SVDA_FLOAT:
      if (v.width < sizeof(double)) return -1;
      std::memcpy(v.data, &number, sizeof number);
      return 0;
    default:
      return -1;
  }
}

int refuse_table_name(const std::string& table) {
  const std::string text = msgcat_format("ERR_TABLE_NAME", table, static_cast<int>(SCHEMA_TABLE_NAME_MAX));
  report_request_error(HSDBERROR, 0, text.c_str());
  return HSDBERROR;
}

// A statement of the session brought back for this event; 0, or the status already answered.
int revive_statement(uint32_t id, HSPREP* statement, const std::string& alias) {
  // A non-zero return means the reply has been dealt with here or by the re-open. HSDBERROR is
  // taken as already answered by the re-open, HSDISABLED gets its text here, and any other failure
  // is answered from the back-end's error and sent at once.
  const int rc = stmt_revive(statement, FNC_HS_OPER);
  if (rc == 0) return 0;
  if (rc == HSDBERROR) return rc;  // the re-open answered
  if (rc == HSDISABLED) {
    const std::string text = report_message("HSDISABLED", alias);
    report_request_error(HSDISABLED, 0, text.c_str());
    return rc;
  }
  HSOPEN* session = statement->session;
  const int16_t status = reply_backend_failure(session->connection, session, FNC_HS_OPER);
  send_reply(id, reply_cursor());
  return status;
}

// The first event of a session: describe the INSERT (creating the table from OPEREVENT when it is
// missing), prepare it as the session's statement. 0, or -1 with the failure in sv_last_error, or
// in the reply head already when *answered is set; other values: a status already answered.
int prepare_operator_statement(HSOPEN* session, const schema_entry& schema, const std::string& table,
                               const operator_insert& insert, bool* answered) {
  SVSESS* connection = session->connection;
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  std::string text = insert.text;  // a back-end may change the text it describes
  int rc = sv_describe_sql(connection, text.data(), &params, &results);
  // Only a missing table leads to creating it. The descriptors of the failed describe are
  // destroyed before the retry so the retry's do not replace them unfreed.
  if (rc != 0 && sv_status(sv_last_error) == HSNOTABLE) {
    svda_destroy(params);
    svda_destroy(results);
    params = results = nullptr;
    const int made = create_table_from_schema(session, OPEREVENT_SCHEMA, table.c_str());
    // A failed create is taken as having put its error in the reply head, so the caller must not
    // add a second one.
    if (made != 0) {
      *answered = true;
      return -1;
    }
    // The retry describes the INSERT as built, not the copy the first describe may have changed.
    text = insert.text;
    rc = sv_describe_sql(connection, text.data(), &params, &results);
  }
  // The failure stays in sv_last_error for the caller's reply (-1).
  if (rc != 0) {
    svda_destroy(params);
    svda_destroy(results);
    return -1;
  }
  HSPREP* statement = stmt_new();
  if (!statement) {
    svda_destroy(params);
    svda_destroy(results);
    return answer_no_memory();
  }
  // Only the dBASE engine keeps a maximum record count per table.
  if (const auto set_maxrec = sv_layout_current().set_maxrec; set_maxrec && schema.max_records > 0) {
    std::string name = table;
    set_maxrec(connection, name.data(), static_cast<uint32_t>(schema.max_records));
  }
  // The statement is prepared from insert.text itself, not from the described copy. On failure it
  // is freed; only out-of-memory is answered here, and other failures leave the back-end error for
  // the caller.
  rc = stmt_prepare(session, statement, insert.text.c_str(), insert.text.c_str(), statement_kind(insert.text.c_str()),
                    params, 1, results, 0);
  if (rc != 0) {
    stmt_free(session, statement);
    return rc == HSMEMORY ? answer_no_memory() : -1;
  }
  return 0;
}

}  // namespace

void operator_event_set_login(const std::string& user, const std::string& password) {
  configured_login() = {true, user, password};
}

// A configured login wins outright. Otherwise the built-in user and password are used, each
// replaced by VQ_OPERATOR_USER or VQ_OPERATOR_PASSWORD when that variable is set.
void operator_event_login(std::string* user, std::string* password) {
  const login_setting& login = configured_login();
  if (login.set) {
    *user = login.user;
    *password = login.password;
    return;
  }
  *user = "VQROOT";
  *password = "QARMO";
  if (const char* u = os_env_text("VQ_OPERATOR_USER")) *user = u;
  if (const char* p = os_env_text("VQ_OPERATOR_PASSWORD")) *password = p;
}

// The body is pairs of NUL-ended texts: name, then value. An empty name ends the list, and
// anything after it is ignored. A name or value without its NUL returns false. A null body counts
// as empty and gives true with no fields.
bool parse_operator_fields(const uint8_t* body, size_t length, std::vector<operator_field>* fields) {
  fields->clear();
  const char* at = reinterpret_cast<const char*>(body);
  const char* end = at + (body ? length : 0);
  auto take = [&](std::string* out) {
    const void* nul = std::memchr(at, '\0', static_cast<size_t>(end - at));
    if (!nul) return false;
    out->assign(at, static_cast<const char*>(nul));
    at = static_cast<const char*>(nul) + 1;
    return true;
  };
  while (at < end) {
    operator_field f;
    if (!take(&f.name)) return false;
    if (f.name.empty()) return true;
    if (!take(&f.value)) return false;
    fields->push_back(std::move(f));
  }
  return true;
}

operator_insert build_operator_insert(const schema_entry& schema, const std::string& table,
                                      const std::vector<operator_field>& fields) {
  operator_insert out;
  std::string columns;
  for (const operator_field& f : fields) {
    const schema_column* c = column_for_field(schema, f.name);
    // A field named twice maps to the same column twice, so the column list follows the fields one
    // for one.
    if (!c) continue;  // no column takes it; the fields after it still count
    columns += (columns.empty() ? "" : ",") + c->name;
    out.parameter_fields.push_back(f.name);
  }
  // An empty text tells the caller that no field matched a column.
  if (out.parameter_fields.empty()) return out;
  out.text = "INSERT INTO " + table + " (" + columns + ") VALUES (";
  // n - 1 "?," then "?)": with 3 fields this gives "?,?,?)".
  for (size_t i = 1; i < out.parameter_fields.size(); ++i) out.text += "?,";
  out.text += "?)";
  return out;
}

// Recovers each parameter's field from a statement prepared for an earlier event by splitting the
// column list as build_operator_insert wrote it. The table is an identifier, so the first '('
// opens that list. A column not in the schema, or whose role has no field, gives an empty name,
// which no parsed field has, so that parameter gets NULL.
std::vector<std::string> operator_parameter_fields(const schema_entry& schema, const std::string& insert_text) {
  std::vector<std::string> out;
  const size_t open = insert_text.find('(');
  const size_t close = insert_text.find(") VALUES (");
  if (open == std::string::npos || close == std::string::npos || close < open) return out;
  const std::string list = insert_text.substr(open + 1, close - open - 1);
  size_t from = 0;
  // The test is <= so that the column after the last comma is taken. For "C1,C2": "C1" ends at 2
  // and from becomes 3; "C2" ends at 5 and from becomes 6, which ends the loop.
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    const std::string column = list.substr(from, comma - from);
    const char* field = "";
    for (const schema_column& c : schema.columns) {
      if (schema_name_equal(c.name, column)) {
        if (const char* f = schema_role_field(c.role)) field = f;
        break;
      }
    }
    out.emplace_back(field);
    from = comma + 1;
  }
  return out;
}

// Parameter i takes the k-th field of its name, where k counts the earlier parameters with that
// name. For parameters TAG, VALUE, TAG, the third takes the second TAG field. A parameter past
// parameter_fields, or one with no such field, gets NULL. Only row 0 is filled.
void fill_operator_values(const std::vector<std::string>& parameter_fields, SVDA* params,
                          const std::vector<operator_field>& fields) {
  if (!params) return;
  for (int32_t i = 0; i < params->count; ++i) {
    svda_var& v = params->var[i];
    const operator_field* f = nullptr;
    if (static_cast<size_t>(i) < parameter_fields.size()) {
      const std::string& name = parameter_fields[static_cast<size_t>(i)];
      int earlier = 0;  // parameters before this one that take a field of the same name
      for (int32_t k = 0; k < i; ++k)
        if (schema_name_equal(parameter_fields[static_cast<size_t>(k)], name)) ++earlier;
      f = nth_field(fields, name, earlier);
    }
    svda_ind_set(params, v, 0, put_value(v, f ? f->value : std::string()));
  }
}

// An OPEN is built with id 0, so a success sends no reply. Because hist_open returns only a
// status, the new session is then looked up by sender, alias and session name.
HSOPEN* open_operator_session(const hist_request& request) {
  hist_request open;
  open.fields.code = FNC_HS_OPEN;
  operator_event_login(&open.fields.text[0], &open.fields.text[1]);
  open.fields.text[2] = request.fields.text[0];
  open.fields.text[3] = OPERATOR_CLIENT_NAME;
  open.fields.text[4] = OPERATOR_SESSION_NAME;
  open.reply_mailbox = request.reply_mailbox;
  open.historian_mailbox = request.historian_mailbox;
  open.sender = request.sender;
  if (hist_open(0, open) != 0) return nullptr;
  return session_find(static_cast<int16_t>(request.sender), request.fields.text[0].c_str(), OPERATOR_SESSION_NAME);
}

int hist_operator_event(uint32_t id, hist_request& r) {
  // Everything needed from the body is copied before the reply, which shares its buffer, is begun.
  const std::string alias = r.fields.text[0];
  const std::string table = r.fields.text[1];
  std::vector<operator_field> fields;
  if (!parse_operator_fields(r.rest, r.rest_length, &fields)) return answer_bad_body(FNC_HS_OPER);
  // The table name goes into SQL text; nothing but an identifier may.
  if (!is_sql_identifier(table.c_str(), SCHEMA_TABLE_NAME_MAX)) return refuse_table_name(table);
  const schema_entry* schema = schema_find(OPEREVENT_SCHEMA);
  if (!schema) return HSSCHNOMATCH;  // the dispatcher answers with the SCHNOMATCH text

  reply_reserve(0);
  HSOPEN* session = session_find(static_cast<int16_t>(r.sender), alias.c_str(), OPERATOR_SESSION_NAME);
  // A failed open has already sent its error reply.
  if (!session && !(session = open_operator_session(r))) return HSDBERROR;
  if (session->alias) alias_auto_reconnect(session->alias);
  if (session_ensure_connection(session, FNC_HS_OPER) != 0) return HSDBERROR;

  bool answered = false;  // the reply head holds a failure already
  int rc = 0;
  std::vector<std::string> parameter_fields;
  if (HSPREP* statement = session->statements) {
    if (int status = revive_statement(id, statement, alias); status != 0) return status;
    // Field names are recovered from the prepared text, not from this event's fields, so the
    // parameters keep the order the statement was prepared with.
    parameter_fields = operator_parameter_fields(*schema, statement->shared->text);
  } else {
    const operator_insert insert = build_operator_insert(*schema, table, fields);
    if (insert.text.empty()) {
      const std::string text = msgcat_format("ERR_OPER_FIELDS", table);
      report_request_error(HSNOFIELD, 0, text.c_str());
      return HSNOFIELD;
    }
    rc = prepare_operator_statement(session, *schema, table, insert, &answered);
    // A positive value is a status already answered. A -1 goes on to the failure reply below
    // unless answered is set.
    if (rc > 0) return rc;
    parameter_fields = insert.parameter_fields;
  }

  SVSESS* connection = session->connection;
  if (rc == 0) {
    PREPSQL* shared = session->statements->shared;
    SVDA* params = shared->params;
    fill_operator_values(parameter_fields, params, fields);
    if (params) params->rows = 1;
    if (sv_exec(shared->cursor) != 0) {
      reply_backend_failure(connection, session, FNC_HS_OPER);
      answered = true;
    }
    // The commit is tried even after a failed exec. Only the first failure is put in the reply.
    if (sv_commit(connection) != 0 && !answered) {
      reply_backend_failure(connection, session, FNC_HS_OPER);
      answered = true;
    }
  } else if (!answered) {
    reply_backend_failure(connection, session, FNC_HS_OPER);
  }
  // Every path that reaches here sends the reply head as it now stands, whether it holds a success
  // or a failure.
  return send_reply(id, reply_cursor());
}
