// Fetch: one row by ofetch or several by ofen into the defined buffers, and the fetched Oracle
// values back in the historian's forms.
#include "backends/oracle/oci_fetch.h"

#include <algorithm>
#include <cstring>

#include "backends/oracle/oci_dates.h"
#include "backends/oracle/oci_report.h"
#include "backends/oracle/oci_retry.h"
#include "backends/oracle/oci_vars.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"

// Only the first min(rows, capacity) rows are touched, and input entries and entries without a
// data buffer are skipped. A date is rebuilt from its 7-byte slot only when its indicator is not
// negative, so a NULL date keeps whatever its buffer held.
void sv_convert_outputs(SVDA* d) {
  if (!d) return;
  const int32_t rows = std::min(d->rows, d->capacity);
  for (int32_t e = 0; e < d->count; ++e) {
    svda_var& v = d->var[e];
    if (v.direction == SVDA_DIR_INPUT || !v.data) continue;
    for (int32_t r = 0; r < rows; ++r) {
      uint8_t* value = svda_value_at(v, r);
      const int32_t ind = svda_ind_get(d, v, r);
      if (oci_is_date(v)) {
        if (ind >= 0 && oci_date_at(v, r)) sv_from_oracle_date(oci_date_at(v, r), v.type, value, v.width);
        continue;
      }
      // Bit 1 of direction marks an entry that receives values, so output texts are trimmed
      // whatever Oracle type they were bound as.
      const bool output = (v.direction & 1) != 0;
      if (v.type == SVDA_MESSAGE && (v.sql_class & 0xff) == SVDA_CLASS_CHARACTER &&
          (oci_var_oracle_type(v) == OCI_EXT_CHAR || output) && v.width > 0) {
        char* text = reinterpret_cast<char*>(value);
        if (ind < 0) {
          text[0] = '\0';
          continue;
        }
        // Setting the last byte to the terminator keeps strlen inside the buffer when Oracle
        // filled all width bytes; the trim then turns "AB  " into "AB".
        text[v.width - 1] = '\0';
        size_t n = std::strlen(text);
        while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
      }
    }
  }
}

namespace {

int fetch(SVSTMT* stmt, int32_t max_rows) {
  auto* cursor = oracle_cursor_of(stmt);
  sv_set_last_error(0);
  if (!cursor || !cursor->results || max_rows < 1) {
    oci_bad_argument(FNC_HS_FTCH, cursor ? cursor->session : nullptr, "sv_fetch");
    return -1;
  }
  SVDA* d = cursor->results;
  const int32_t n = std::max<int32_t>(1, std::min(max_rows, d->capacity));
  const uint32_t before = cursor->cda.rpc;
  const char* label = n < 2 ? "ofetch" : "ofen";
  const int rc = n < 2 ? oci_call_retry::ofetch(oci_login_of(cursor->session), &cursor->cda)
                       : oci_call_retry::ofen(oci_login_of(cursor->session), &cursor->cda, n);
  if (rc != 0) {
    // Null-value and truncation codes count as success. ORA_NO_DATA is reported but falls through,
    // so rows fetched before the end are still converted and counted.
    sv_set_last_error(rc == ORA_NULL_VALUE || rc == ORA_TRUNCATED ? 0 : rc);
    if (sv_last_error != 0) {
      sv_report_oci_error(FNC_HS_FTCH, cursor->session, label, cursor->text);
      if (sv_last_error != ORA_NO_DATA) return -1;
    }
  }
  // rpc counts rows for the whole cursor, so the difference is this call's rows: 10 before and 14
  // after gives 4.
  const auto rows = static_cast<int32_t>(cursor->cda.rpc - before);
  d->rows = rows;
  sv_convert_outputs(d);
  return rows;
}

}  // namespace

int sv_fetch(SVSTMT* stmt, int32_t max_rows) {
  return sv_memory_guarded([&] { return fetch(stmt, max_rows); }, -1);
}
