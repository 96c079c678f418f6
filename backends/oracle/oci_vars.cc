// Defines and binds: each descriptor entry tied to its buffers by its value type, once per cursor.
#include "backends/oracle/oci_vars.h"

#include <cstdlib>
#include <cstring>

#include "backends/oracle/oci_report.h"
#include "lib/hs_names.h"
#include "lib/statement_kind.h"

namespace {

// A descriptor without a positive capacity counts as one row, so every define, bind and date
// buffer covers at least one value.
int32_t rows_of(const SVDA* d) { return d->capacity > 0 ? d->capacity : 1; }

int16_t* indicators(svda_var& v) { return static_cast<int16_t*>(v.ind); }

// The entry's external type; false (reported) for a value type without Oracle form or when its
// date buffer cannot be had.
bool external_or_report(oracle_cursor* cursor, const SVDA* d, svda_var& v, bool binding, const char* text,
                        oci_external* x) {
  // A type above SVDA_LONG_ANALOG never gets an external form. A type at or below it fails only
  // when the date buffer's allocation fails, which is why that case is reported as memory refused
  // rather than as a type error.
  if (oci_external_of(v, rows_of(d), binding, x)) return true;
  if (v.type <= SVDA_LONG_ANALOG) {
    sv_memory_refused();
    return false;
  }
  sv_set_last_error(OCI_NO_ORACLE_TYPE);
  sv_report_oci_error(FNC_HS_PREP, cursor->session, v.name, text);
  return false;
}

}  // namespace

// Row r lies r*7 bytes past the value offset. In a call's bind block whose offset is 16, row 2
// starts at byte 30.
uint8_t* oci_date_at(svda_var& v, int32_t row) {
  if (!v.conv) return nullptr;
  return v.conv + oci_var_value_offset(v) + static_cast<size_t>(row) * OCI_DATE_BYTES;
}

bool oci_external_of(svda_var& v, int32_t rows, bool binding, oci_external* out) {
  if (v.type > SVDA_LONG_ANALOG) return false;
  if (oci_is_date(v)) {
    // The zeroed date buffer, with one 7-byte slot per row, is made only once and kept on later
    // calls. A fresh buffer resets the offset so that its values start at its head.
    if (!v.conv) {
      v.conv = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(rows), OCI_DATE_BYTES));
      if (!v.conv) return false;
      oci_var_value_offset(v) = 0;
    }
    v.sql_len = OCI_DATE_BYTES;
    *out = {OCI_EXT_DATE, OCI_DATE_BYTES};
    return true;
  }
  switch (v.type) {
    case SVDA_FLOAT:
      *out = {OCI_EXT_FLOAT, v.width};
      return true;
    case SVDA_MESSAGE:
      // A text entry without an SQL length takes its width minus the terminator, so width 21 gives
      // 20.
      if (v.sql_len == 0 && v.width > 0) v.sql_len = static_cast<uint16_t>(v.width - 1);
      // A value blank-padded to its CHAR column must fit with its terminator.
      if (binding && (v.sql_class & 0xff) == SVDA_CLASS_CHARACTER && oci_var_oracle_type(v) == OCI_EXT_CHAR &&
          v.sql_len >= v.width)
        v.width = static_cast<uint16_t>(v.sql_len + 1);
      *out = {OCI_EXT_STRING, v.width};
      return true;
    // Every other type at or below SVDA_LONG_ANALOG goes out as an integer of the entry's width.
    default:
      *out = {OCI_EXT_INTEGER, v.width};
      return true;
  }
}

int sv_define_outputs(oracle_cursor* cursor, SVDA* results, const char* text) {
  if (!results) return 0;
  for (int32_t e = 0; e < results->count; ++e) {
    svda_var& v = results->var[e];
    oci_external x{};
    if (!external_or_report(cursor, results, v, false, text, &x)) return -1;
    // A date column is fetched as 7-byte values into the date buffer that external_or_report set
    // up; other columns go straight into the data buffer. odefin counts positions from 1, hence e
    // + 1.
    void* buffer = oci_is_date(v) ? static_cast<void*>(v.conv) : v.data;
    const int rc = odefin(&cursor->cda, e + 1, buffer, x.length, x.type, -1, indicators(v), nullptr, -1, -1,
                          nullptr, nullptr);
    sv_set_last_error(rc);
    if (oci_failed(rc)) {
      sv_report_oci_error(FNC_HS_PREP, cursor->session, "odefin", text);
      return -1;
    }
  }
  return 0;
}

int sv_bind_inputs(oracle_cursor* cursor, SVDA* d, const char* text) {
  if (!d) return 0;
  for (int32_t e = 0; e < d->count; ++e) {
    svda_var& v = d->var[e];
    oci_external x{};
    if (!external_or_report(cursor, d, v, true, text, &x)) return -1;
    const int rc = sv_bind_var(cursor, v, e + 1, x.type, x.length, rows_of(d));
    sv_set_last_error(rc);
    if (oci_failed(rc)) {
      // sv_bind_var has already reported a refused allocation through sv_memory_refused, so only
      // other codes are reported here.
      if (sv_last_error != OCI_OUT_OF_MEMORY) sv_report_oci_error(FNC_HS_PREP, cursor->session, "obndrn", text);
      return -1;
    }
  }
  return 0;
}

int sv_bind_var(oracle_cursor* cursor, svda_var& v, int position, int type, int length, int32_t rows) {
  // A plain statement binds by position, over the date buffer when there is one, else over the
  // data buffer.
  if (cursor->kind != STATEMENT_PROCEDURE) {
    void* buffer = v.conv ? static_cast<void*>(v.conv) : v.data;
    return obndrn(&cursor->cda, position, buffer, length, type, -1, indicators(v), nullptr, -1, -1);
  }
  // A call parameter gets a bind block: a 4-byte current size, then 2 bytes of length per row. For
  // example, 4 rows need 12 bytes.
  size_t size = 4 + 2 * static_cast<size_t>(rows);
  const bool date = v.conv != nullptr;
  // Any earlier date buffer is freed and replaced. The values move into the block at the header
  // size rounded down to 8, plus 8 (12 bytes give offset 16), and the block grows by length times
  // rows.
  if (date) {
    std::free(v.conv);
    v.conv = nullptr;
    oci_var_value_offset(v) = static_cast<int32_t>(size / 8 * 8 + 8);
    size = static_cast<size_t>(oci_var_value_offset(v)) + static_cast<size_t>(length) * static_cast<size_t>(rows);
  } else {
    oci_var_value_offset(v) = 0;
  }
  v.conv = static_cast<uint8_t*>(std::calloc(1, size));
  if (!v.conv) {
    sv_memory_refused();
    return OCI_OUT_OF_MEMORY;
  }
  void* values = date ? static_cast<void*>(v.conv + oci_var_value_offset(v)) : v.data;
  // A nullable entry is bound as an array: rows is its maximum and the block's first word is its
  // current size. Any other entry is bound with a maximum of 0.
  const bool table = v.nullable != 0;
  return obndra(&cursor->cda, v.name, -1, values, length, type, -1, indicators(v), oci_block_lengths(v), nullptr,
                table ? static_cast<uint32_t>(rows) : 0, table ? oci_block_size(v) : nullptr, nullptr, -1, -1);
}
