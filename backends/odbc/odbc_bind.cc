// Binding: a cursor's parameters and result columns bound onto their descriptor buffers once, at
// prepare, and the date/time structures the driver reads and writes in place of their values.
#include "backends/odbc/odbc_bind.h"

#include <algorithm>
#include <cstring>

#include "backends/odbc/odbc_report.h"
#include "core/backend/backend_kit.h"

namespace {

bool is_datetime(const svda_var& v) { return (v.sql_class & 0xff) == SVDA_CLASS_DATE; }

// The shortest text of each date/time type: a structure of the type fits in it, and a bound
// column of that size keeps the seconds.
uint16_t datetime_min_length(int32_t sql_type) {
  switch (sql_type) {
    case SQL_DATE: return 10;
    case SQL_TIME: return 8;
    case SQL_TIMESTAMP: return 19;
    default: return 0;
  }
}

// The buffer type of an entry, and the SQL type a parameter takes when it has none.
struct odbc_binding_types {
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
};

bool binding_types(const svda_var& v, odbc_binding_types* out) {
  if (is_datetime(v)) {
    switch (v.word[1]) {
      case SQL_DATE: *out = {SQL_C_DATE, SQL_DATE}; return true;
      case SQL_TIME: *out = {SQL_C_TIME, SQL_TIME}; return true;
      case SQL_TIMESTAMP: *out = {SQL_C_TIMESTAMP, SQL_TIMESTAMP}; return true;
      default: return false;  // a date/time entry must say which structure it holds
    }
  }
  switch (v.type) {
    case SVDA_DIGITAL:
    case SVDA_ANALOG: *out = {SQL_C_SHORT, SQL_SMALLINT}; return true;
    case SVDA_FLOAT: *out = {SQL_C_DOUBLE, SQL_DOUBLE}; return true;
    case SVDA_MESSAGE: *out = {SQL_C_CHAR, SQL_VARCHAR}; return true;
    case SVDA_LONG_ANALOG: *out = {SQL_C_LONG, SQL_INTEGER}; return true;
    default: return false;
  }
}

// A date/time entry's buffer of structures, one per row at SQL-length strides; the SQL length
// is raised first to what the structure and the type's text need. false when out of memory.
bool attach_datetime_buffer(const SVDA* d, svda_var& v) {
  v.sql_len = std::max(v.sql_len, datetime_min_length(odbc_var_sql_type(v)));
  if (v.conv) return true;
  const size_t rows = static_cast<size_t>(std::max<int32_t>(d->capacity, 1));
  v.conv = static_cast<uint8_t*>(zalloc(rows * v.sql_len));
  return v.conv != nullptr;
}

SQLSMALLINT parameter_type(int16_t direction) {
  if (direction == SVDA_DIR_OUTPUT) return SQL_PARAM_OUTPUT;
  if (direction == SVDA_DIR_INOUT) return SQL_PARAM_INPUT_OUTPUT;
  return SQL_PARAM_INPUT;
}

}  // namespace

size_t odbc_datetime_struct_bytes(int32_t sql_type) {
  switch (sql_type) {
    case SQL_DATE: return sizeof(DATE_STRUCT);
    case SQL_TIME: return sizeof(TIME_STRUCT);
    case SQL_TIMESTAMP: return sizeof(TIMESTAMP_STRUCT);
    default: return 0;
  }
}

SQLULEN odbc_datetime_column_size(const svda_var& v) {
  const int32_t type = v.word[1];
  return type == SQL_TIMESTAMP ? 23 : datetime_min_length(type);
}

// Only structures smaller than their SQL length move; an entry keeps rows from the first on.
void odbc_pack_datetime_rows(SVDA* d, int32_t rows) {
  for (int32_t i = 0; d && i < d->count; ++i) {
    svda_var& v = d->var[i];
    const size_t bytes = odbc_datetime_struct_bytes(odbc_var_sql_type(v));
    if (!is_datetime(v) || !v.conv || bytes == 0 || bytes >= v.sql_len) continue;
    for (int32_t r = 1; r < rows; ++r) std::memmove(v.conv + r * bytes, svda_conv_at(v, r), bytes);
  }
}

void odbc_spread_datetime_rows(SVDA* d, int32_t rows) {
  for (int32_t i = 0; d && i < d->count; ++i) {
    svda_var& v = d->var[i];
    const size_t bytes = odbc_datetime_struct_bytes(odbc_var_sql_type(v));
    if (!is_datetime(v) || !v.conv || bytes == 0 || bytes >= v.sql_len) continue;
    for (int32_t r = rows - 1; r >= 1; --r) std::memmove(svda_conv_at(v, r), v.conv + r * bytes, bytes);
  }
}

int bind_parameters(odbc_session*, odbc_cursor* cursor, SVDA* params) {
  // Without row buffers no EXEC can carry values: each is refused as a missing argument before
  // anything runs, so there is nothing to bind.
  if (!params || params->capacity <= 0) return 0;
  for (int32_t i = 0; i < params->count; ++i) {
    svda_var& v = params->var[i];
    odbc_binding_types t{};
    if (!binding_types(v, &t)) {
      sv_set_last_error(SQL_ERROR);
      return -1;
    }
    if (odbc_var_sql_type(v) == 0) odbc_var_sql_type(v) = t.sql_type;
    if (v.type == SVDA_MESSAGE && !is_datetime(v) && v.sql_len == 0 && v.width > 0)
      v.sql_len = static_cast<uint16_t>(v.width - 1);
    SQLPOINTER value = v.data;
    SQLLEN length = v.width;
    SQLULEN size = v.sql_len;
    SQLSMALLINT digits = static_cast<SQLSMALLINT>(odbc_var_scale(v));
    if (is_datetime(v)) {
      if (!attach_datetime_buffer(params, v)) {
        sv_memory_refused();
        return ODBC_BIND_NO_MEMORY;
      }
      value = v.conv;
      length = v.sql_len;
      size = odbc_datetime_column_size(v);
      if (odbc_var_sql_type(v) == SQL_TIMESTAMP) digits = 3;
    }
    const SQLRETURN rc = SQLBindParameter(cursor->stmt, static_cast<SQLUSMALLINT>(i + 1), parameter_type(v.direction),
                                          t.c_type, static_cast<SQLSMALLINT>(odbc_var_sql_type(v)), size, digits,
                                          value, length,
                                          static_cast<SQLLEN*>(v.ind));
    sv_set_last_error(rc);
    if (!SQL_SUCCEEDED(rc)) return -1;
  }
  return 0;
}

int bind_result_columns(odbc_cursor* cursor, SVDA* results) {
  if (!results) return 0;
  for (int32_t i = 0; i < results->count; ++i) {
    svda_var& v = results->var[i];
    odbc_binding_types t{};
    if (!binding_types(v, &t)) {
      sv_set_last_error(SQL_ERROR);
      return -1;
    }
    SQLPOINTER value = v.data;
    SQLLEN length = v.width;
    if (is_datetime(v)) {
      if (!attach_datetime_buffer(results, v)) {
        sv_memory_refused();
        return ODBC_BIND_NO_MEMORY;
      }
      value = v.conv;
      length = v.sql_len;
    }
    const SQLRETURN rc =
        SQLBindCol(cursor->stmt, static_cast<SQLUSMALLINT>(i + 1), t.c_type, value, length, static_cast<SQLLEN*>(v.ind));
    sv_set_last_error(rc);
    if (!SQL_SUCCEEDED(rc)) return -1;
  }
  return 0;
}
