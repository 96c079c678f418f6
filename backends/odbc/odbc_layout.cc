// DSN_ARCV's layout, its start-up and options, and the failure of an operation it does not offer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backends/odbc/odbc_backend.h"
#include "backends/odbc/odbc_connection.h"
#include "backends/odbc/odbc_module.h"
#include "backends/odbc/odbc_rows.h"
#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/options.h"
#include "lib/sql_text.h"

namespace {

// The "vidud.ini" section of a session: its data source's product.
const char* product_section(SVSESS* session, char* buffer, size_t size) {
  if (!buffer || size == 0) return nullptr;
  buffer[0] = '\0';
  SQLSMALLINT length = 0;
  const int32_t kept = sv_last_error;
  const int rc = odbc_dbms_name(static_cast<const odbc_session*>(session), buffer,
                                static_cast<SQLSMALLINT>(std::min<size_t>(size, 0x7FFF)), &length);
  sv_set_last_error(kept);
  return rc == 0 ? buffer : nullptr;
}

bool has(const SVSESS* session, uint32_t bits) {
  const auto* s = static_cast<const odbc_session*>(session);
  return s && s->connection && (s->connection->flags & bits) != 0;
}

constexpr uint32_t kKnownProducts = ODBC_DB2 | ODBC_SQL_SERVER | ODBC_MS_SQL_SERVER | ODBC_ORACLE | ODBC_INFORMIX |
                                    ODBC_ACCESS | ODBC_INTERBASE | ODBC_POSTGRESQL | ODBC_MYSQL;

// The texts date_type and sv_option return, each valid until that function's next call.
struct returned_texts {
  std::string date_word;       // date_type's, when the driver's type table names it
  std::string refused_option;  // sv_option's
};

returned_texts& texts() {
  static returned_texts t;
  return t;
}

// A schema's DATE column: the product's type that keeps the time of day to the millisecond. A
// product without a word of its own takes the first timestamp type its driver lists without
// parameters; when the driver also lists a timestamp type that takes a precision, the product
// counts fractions by one, and the type is asked for with three digits (DATETIME keeps none by
// default). "date" only when the driver lists no timestamp type.
const char* date_type(SVSESS* session) {
  if (has(session, ODBC_MYSQL)) return "datetime(3)";
  if (has(session, ODBC_MS_SQL_SERVER | ODBC_SQL_SERVER | ODBC_INFORMIX)) return "datetime";
  if (has(session, ODBC_DB2 | ODBC_INTERBASE | ODBC_POSTGRESQL)) return "timestamp";
  if (!session || has(session, ODBC_ORACLE | ODBC_ACCESS)) return "date";
  const auto* s = static_cast<const odbc_session*>(session);
  if (!s->connection) return "date";
  const auto is_timestamp = [](const odbc_type_entry& t) {
    return (t.sql_type == SQL_TIMESTAMP || t.sql_type == SQL_TYPE_TIMESTAMP) && !t.name.empty();
  };
  const odbc_type_table& types = s->connection->types;
  const auto plain = std::find_if(types.begin(), types.end(),
                                  [&](const odbc_type_entry& t) { return is_timestamp(t) && t.param_kind == 0; });
  if (plain == types.end()) return "date";
  const bool takes_precision = std::any_of(types.begin(), types.end(),
                                           [&](const odbc_type_entry& t) { return is_timestamp(t) && t.param_kind == 1; });
  if (!takes_precision) return plain->name.c_str();
  // A word that memory refused is the type without its precision.
  return sv_memory_guarded(
      [&] {
        std::string& word = texts().date_word;
        word = plain->name + "(3)";
        return word.c_str();
      },
      plain->name.c_str());
}

// What follows a failed parameter row, by statement and product. Result -2: the rows went as one
// array and its failure stands, so the driver's row index is all that is known of the rows; the
// products that cannot name the failed row of an array have the request's row 0 recorded and, as
// they leave the rest of the array undone, stop. Result -1: the rows ran one by one (by the source,
// the mode, a resumed block, or because the back-end undid a failed array and ran its rows again
// alone), so the index is the row that failed, every row before it is stored, and the rows after
// it go on one by one.
exec_step exec_failure_step(SVSESS* session, const char* text, int32_t index, int result) {
  const bool one_array = result == -2;
  exec_step step;
  const sql_verb_code verb = sql_verb(text);
  if (verb == SQL_VERB_INSERT) {
    if (has(session, ODBC_SQL_SERVER | ODBC_ORACLE | ODBC_INFORMIX | ODBC_POSTGRESQL)) {
      step.action = SV_EXEC_RESTART;
    } else if (has(session, ODBC_MS_SQL_SERVER)) {
      step.record_row_zero = one_array;
      if (one_array) step.action = SV_EXEC_STOP;
    } else if (has(session, ODBC_DB2)) {
      step.record_row_zero = one_array;
      if (one_array && index == 0) step.action = SV_EXEC_STOP;
    }
  } else if (verb == SQL_VERB_UPDATE || verb == SQL_VERB_DELETE) {
    if (has(session, kKnownProducts)) {
      step.record_row_zero = one_array;
      if (one_array || (has(session, ODBC_ACCESS) && session->non_batch == 0)) step.action = SV_EXEC_STOP;
    }
  }
  return step;
}

// Date parameters held as seconds go back to the client as the seconds of the structure the
// driver filled.
void ready_output_rows(SVDA* params, int32_t rows) {
  for (int32_t e = 0; e < params->count; ++e) {
    svda_var& v = params->var[e];
    if (v.direction == SVDA_DIR_INPUT || v.sql_class != SVDA_CLASS_DATE || v.type != SVDA_LONG_ANALOG) continue;
    if (!v.conv || !v.data) continue;
    for (int32_t r = 0; r < rows && r < params->capacity; ++r)
      odbc_datetime_to_value(v, svda_conv_at(v, r), svda_value_at(v, r));
  }
}

// The sessions of one connection string share its connection and, where statements wait for a
// commit (a data source without autocommit), its transaction.
const void* connection_transaction(SVSESS* session) {
  const odbc_connection* c = static_cast<odbc_session*>(session)->connection;
  if (!c || (c->flags & ODBC_AUTOCOMMIT) || c->txn_capable == SQL_TC_NONE) return nullptr;
  return c;
}

}  // namespace

const sv_layout sv_backend_layout = {
    .program = "DSN_ARCV",
    .name_max = 128,                    // column names of up to 128 characters
    .count_bytes = 2,                   // 16-bit row capacity and row count
    .indicator_bytes = sizeof(SQLLEN),  // indicators as ODBC reads and writes them
    .error_bytes = 2,                   // 16-bit last error
    .memory_error = ODBC_OUT_OF_MEMORY,
    .memory_reported = true,  // with the ERR_HSMEMORY text, not logged
    .alias_text_bytes = 260,  // a connection string of up to 259 characters
    .connects_by_string = true,
    .reenable_closes_sessions = true,
    .call_without_rows_runs_once = true,
    .describes_purge = false,
    .set_maxrec = nullptr,  // no maximum record counts: MAXR is refused
    .settings_section = product_section,
    .date_type = date_type,
    .exec_failure_step = exec_failure_step,
    .ready_output_rows = ready_output_rows,
    .transaction_of = connection_transaction,
};

int sv_start() {
  sv_set_last_error(0);
  return 0;
}

namespace {

// -O n: the time-out's number, or false when the value is no number (which stops the task).
bool read_timeout(const char* value, int* seconds) { return value && std::sscanf(value, "%d", seconds) == 1; }

// -F 1: keyset-driven cursors; any other value changes nothing.
bool reads_keyset(const char* value) { return value && std::atoi(value) == 1; }

}  // namespace

const char* sv_option(char letter, const char* value) {
  std::string& refused = texts().refused_option;
  odbc_module& m = odbc_state();
  switch (letter) {
    case 'O':
    case 'o': {
      int seconds = 0;
      if (!value) return "-O requires a value";
      if (!read_timeout(value, &seconds)) {
        refused = msg_format("-%c%s", letter, value);
        return refused.c_str();
      }
      m.timeout = seconds;
      return nullptr;
    }
    case 'F':
    case 'f':
      if (reads_keyset(value)) m.keyset = true;
      return nullptr;
    default:
      return nullptr;
  }
}

sv_option_reading sv_read_option(char letter, const char* value) {
  sv_option_reading reading;
  int seconds = 0;
  if (letter == 'O' || letter == 'o') {
    // A missing or unreadable -O is this back-end's too: it stops the task at the alias table.
    reading.taken = true;
    if (read_timeout(value, &seconds)) reading.taken_as = args_number_taken_as(value, seconds);
  } else if ((letter == 'F' || letter == 'f') && reads_keyset(value)) {
    reading.taken = true;
    reading.taken_as = args_number_taken_as(value, 1);
  }
  return reading;
}
