// Execution: the client's values put into the form Oracle reads from the bound buffers (7-byte
// dates, blank-padded CHAR texts, a call's actual lengths and array sizes), then oexn over the
// parameter rows, or oexec once for a call or a statement without parameters. A row whose date
// cannot be converted, or whose CHAR text is longer than it is sent with, fails on its own, with
// its own index, and the rows around it still run (a call, whose rows run as one, does not run,
// and each of its rows then fails).
#include "backends/oracle/oci_exec.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "backends/oracle/oci_dates.h"
#include "backends/oracle/oci_fetch.h"
#include "backends/oracle/oci_report.h"
#include "backends/oracle/oci_retry.h"
#include "backends/oracle/oci_vars.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/sql_text.h"
#include "lib/statement_kind.h"
#include "lib/string_helpers.h"

namespace {

using refused_row = oracle_cursor::refused_row;

const refused_row* refused_at(const oracle_cursor* cursor, int32_t row) {
  const std::vector<refused_row>& r = cursor->refused;
  if (row < 0 || static_cast<size_t>(row) >= r.size() || r[static_cast<size_t>(row)].code == 0) return nullptr;
  return &r[static_cast<size_t>(row)];
}

void refuse(std::vector<refused_row>* refused, int32_t row, refused_row why) {
  if (!refused || static_cast<size_t>(row) >= refused->size()) return;
  refused_row& r = (*refused)[static_cast<size_t>(row)];
  if (r.code == 0) r = why;
}

bool changes_rows(const char* text) { return text_starts_nocase(text, "UPDATE") || text_starts_nocase(text, "DELETE"); }

// A blank-separated word "like" after a blank-separated word "where".
bool has_like_after_where(const char* text) {
  bool where = false;
  for (const char* p = text; p && *p;) {
    while (*p == ' ') ++p;
    const char* end = p;
    while (*end && *end != ' ') ++end;
    const std::string_view word(p, static_cast<size_t>(end - p));
    if (string_equal_nocase(word, "where")) where = true;
    if (where && string_equal_nocase(word, "like")) return true;
    p = end;
  }
  return false;
}

size_t text_length(const uint8_t* value, uint16_t width) {
  return strnlen(reinterpret_cast<const char*>(value), width);
}

int report(oracle_cursor* cursor, const char* label) {
  sv_report_oci_error(FNC_HS_EXEC, cursor->session, label, cursor->text);
  return -1;
}

int report_refused(oracle_cursor* cursor, int32_t row) {
  oci_refuse_row(FNC_HS_EXEC, cursor->session, *refused_at(cursor, row), row, cursor->text);
  return -1;
}

// A call's rows (the elements of its PL/SQL tables) run as one call, once, from row 0. When it
// does not run, none of its rows may stand as run: each refused row fails with its own code and
// text, and every other row with the failure that stopped the call, one row a turn as the caller
// goes on after each.
int exec_call(oracle_cursor* cursor, int32_t rows, int32_t i, int32_t* index) {
  oracle_cursor::call_failure& not_run = cursor->not_run;
  if (i == 0) {
    not_run = {};
    for (int32_t r = 0; r < rows; ++r) {
      const refused_row* refused = refused_at(cursor, r);
      if (!refused) continue;
      not_run.code = refused->code;
      not_run.text = msg_format("(%s) ", "oexec") + msgcat_format("OCIERR_CALLNOTRUN", static_cast<int>(r));
      break;
    }
    if (not_run.code == 0) {
      const int rc = oci_call_retry::oexec(oci_login_of(cursor->session), &cursor->cda);
      sv_set_last_error(rc);
      if (!oci_failed(rc)) {
        *index = rows;
        sv_after_call(cursor);
        return 0;
      }
      // The call's own failure is every row's.
      *index = 0;
      report(cursor, "oexec");
      not_run = {rc, sv_errmsg(cursor->session, rc)};
      return -1;
    }
  }
  *index = i;
  if (refused_at(cursor, i)) return report_refused(cursor, i);
  if (not_run.code == 0) {
    *index = rows;  // the call ran: nothing of it is left to answer
    return -1;
  }
  oci_call_not_run(FNC_HS_EXEC, cursor->session, not_run, cursor->text);
  return -1;
}

}  // namespace

void sv_prepare_inputs(oracle_cursor* cursor) {
  std::vector<refused_row>& refused = cursor->refused;
  refused.assign(cursor->params ? static_cast<size_t>(std::max<int32_t>(cursor->params->rows, 0)) : 0, {});
  if (cursor->params)
    sv_prepare_input_values(cursor->kind, cursor->params, cursor->params->rows, cursor->text, OCI_INPUT_VALUES,
                            &refused);
  if (cursor->kind == STATEMENT_PROCEDURE && cursor->results)
    sv_prepare_input_values(cursor->kind, cursor->results, cursor->results->capacity, cursor->text,
                            OCI_CALL_OUTPUTS, nullptr);
}

void sv_prepare_input_values(int32_t kind, SVDA* d, int32_t n, const char* text, int mode,
                             std::vector<oracle_cursor::refused_row>* refused) {
  if (!d) return;
  const bool call = kind == STATEMENT_PROCEDURE;
  const bool like = has_like_after_where(text);
  for (int32_t e = 0; e < d->count; ++e) {
    svda_var& v = d->var[e];
    if (call && v.conv) *oci_block_size(v) = static_cast<uint32_t>(n);
    uint16_t* lengths = call && v.conv ? oci_block_lengths(v) : nullptr;
    for (int32_t j = 0; j < n && j < d->capacity; ++j) {
      uint8_t* value = svda_value_at(v, j);
      if (mode == OCI_CALL_OUTPUTS) svda_ind_set(d, v, j, -1);
      const int32_t ind = svda_ind_get(d, v, j);
      if (oci_is_date(v)) {
        if (lengths) lengths[j] = ind == 0 ? OCI_DATE_BYTES : 0;
        if (ind != 0 || mode != OCI_INPUT_VALUES) continue;
        // A text must carry the time of day; a to_date call cannot reach a DATE bind.
        const bool text = v.type == SVDA_MESSAGE;
        const bool refused_text = text && (text_length(value, v.width) < 14 || text_starts_nocase(reinterpret_cast<char*>(value), "to_date"));
        if (refused_text || !oci_date_at(v, j) || !sv_to_oracle_date(value, v.type, oci_date_at(v, j)))
          refuse(refused, j, {OCI_BAD_DATE, 0, 0});
        continue;
      }
      if (v.type == SVDA_MESSAGE && (v.sql_class & 0xff) == SVDA_CLASS_CHARACTER) {
        const size_t length = text_length(value, v.width);
        const size_t sent = std::min<size_t>(v.sql_len + 1u, v.width) - 1;
        if (oci_var_oracle_type(v) == OCI_EXT_CHAR && mode == OCI_INPUT_VALUES && ind == 0 &&
            !(like && length > 0 && value[length - 1] == '%')) {
          // Padding cuts to the length sent: a longer text is refused, never stored cut.
          if (length > sent)
            refuse(refused, j, {OCI_VALUE_TOO_LONG, static_cast<int16_t>(e + 1), static_cast<uint16_t>(sent)});
          else
            sv_pad_blanks(reinterpret_cast<char*>(value), sent + 1);
        }
        if (lengths)
          lengths[j] = mode == OCI_CALL_OUTPUTS ? v.width
                       : ind != 0 || value[0] == '\0'
                           ? 0
                           : static_cast<uint16_t>(text_length(value, v.width) + 1);
        continue;
      }
      if (lengths) lengths[j] = mode == OCI_CALL_OUTPUTS ? v.width : ind != 0 ? 0 : v.width;
    }
  }
}

void sv_pad_blanks(char* text, size_t n) {
  if (!text || text[0] == '\0' || n == 0) return;
  const size_t length = strnlen(text, n - 1);
  std::memset(text + length, ' ', n - 1 - length);
  text[n - 1] = '\0';
}

namespace {

int exec_array(SVSTMT* stmt, int32_t rows, int32_t* index) {
  auto* cursor = oracle_cursor_of(stmt);
  sv_set_last_error(0);
  if (!cursor || !index) {
    oci_bad_argument(FNC_HS_EXEC, cursor ? cursor->session : nullptr, "sv_exec_array");
    return -1;
  }
  if (cursor->params) cursor->params->rows = static_cast<int32_t>(rows);
  int32_t i = *index;
  if (i == 0) sv_prepare_inputs(cursor);

  if (cursor->kind == STATEMENT_PROCEDURE) return exec_call(cursor, rows, i, index);

  // Rows that change rows run one at a time, so that a row matching nothing or failing is known
  // by its own index; so do all rows in non-batch mode.
  const bool one_by_one = cursor->session->non_batch != 0 || changes_rows(cursor->text);
  bool refused = false;
  while (sv_last_error == 0 && i < rows) {
    if (refused_at(cursor, i)) {
      refused = true;
      break;
    }
    int32_t stop = i + 1;
    if (!one_by_one)
      while (stop < rows && !refused_at(cursor, stop)) ++stop;
    int rc = oci_call_retry::oexn(oci_login_of(cursor->session), &cursor->cda, stop, i);
    if (rc == 0 && changes_rows(cursor->text) && cursor->cda.rpc == 0) rc = ORA_NO_DATA;
    sv_set_last_error(rc);
    if (sv_last_error == 0) i = stop;
  }
  if (refused) {
    *index = i;
    return report_refused(cursor, i);
  }
  if (sv_last_error == 0) {
    *index = i;
    return 0;
  }
  *index = one_by_one ? i : i + static_cast<int32_t>(cursor->cda.rpc);
  if (sv_last_error == ORA_UNIQUE && cursor->kind == OCI_SERIAL_INSERT) {
    cursor->kind = 0;
    return -1;
  }
  return report(cursor, "oexn");
}

int exec(SVSTMT* stmt) {
  auto* cursor = oracle_cursor_of(stmt);
  sv_set_last_error(0);
  // Parameters without a row of values are missing arguments: the statement never runs without
  // them, and the query of its execution before is ended, so that no fetch takes it for this one's.
  if (!cursor || svda_lacks_rows(cursor->params)) {
    if (cursor) ocan(&cursor->cda);
    oci_bad_argument(FNC_HS_EXEC, cursor ? cursor->session : nullptr, "sv_exec");
    return -1;
  }
  int32_t index = 0;
  if (cursor->params && cursor->params->rows > 0) return sv_exec_array(cursor, cursor->params->rows, &index);
  // A parameter descriptor of no columns runs the statement once, as none does; so does a call,
  // which runs through sv_exec_array with a descriptor of its own when it has none.
  if (cursor->kind == STATEMENT_PROCEDURE) {
    if (cursor->params) return sv_exec_array(cursor, 0, &index);
    svda_ptr empty(svda_new(0));
    if (!empty) {
      sv_memory_refused();
      return -1;
    }
    cursor->params = empty.get();
    const int rc = sv_exec_array(cursor, 0, &index);
    cursor->params = nullptr;
    return rc;
  }
  int rc = oci_call_retry::oexec(oci_login_of(cursor->session), &cursor->cda);
  if (rc == 0 && changes_rows(cursor->text) && cursor->cda.rpc == 0) rc = ORA_NO_DATA;
  sv_set_last_error(rc);
  if (rc == 0) return 0;
  return report(cursor, "oexec");
}

}  // namespace

int sv_exec_array(SVSTMT* stmt, int32_t rows, int32_t* index) {
  return sv_memory_guarded([&] { return exec_array(stmt, rows, index); }, -1);
}

int sv_exec(SVSTMT* stmt) {
  return sv_memory_guarded([&] { return exec(stmt); }, -1);
}

void sv_after_call(oracle_cursor* cursor) {
  for (SVDA* d : {cursor->params, cursor->results})
    if (d && sv_call_row_count(d) != 0) sv_convert_outputs(d);
}

int32_t sv_call_row_count(SVDA* d) {
  bool any = false;
  for (int32_t e = 0; e < d->count; ++e) {
    svda_var& v = d->var[e];
    if (v.direction == SVDA_DIR_INPUT || !v.conv) continue;
    any = true;
    const auto k = static_cast<int32_t>(*oci_block_size(v));
    d->rows = std::max(d->rows, k);
    for (int32_t r = std::min(k, d->capacity); r < d->capacity; ++r) svda_ind_set(d, v, r, -1);
  }
  return any ? d->rows : 0;
}
