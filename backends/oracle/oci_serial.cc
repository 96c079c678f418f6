// Serial numbers in SERIAL_TABLE through the back-end's own prepare, execute and fetch. The select
// and the advance are prepared once per session and kept on it, with heap buffers for one row so
// that their values survive other requests. An advance adds the increment first and reads the new
// value after it, in one transaction: the row stays locked from the update to the commit, so two
// historians advancing one key never hand out the same number.
#include <algorithm>
#include <cstring>
#include <string>

#include "backends/oracle/oci_describe.h"
#include "backends/oracle/oci_vars.h"
#include "lib/hs_names.h"

namespace {

char kCreate[] = "CREATE TABLE SERIAL_TABLE (TABLE_REF VARCHAR(32),KEY_REF VARCHAR(64), CUR_VAL NUMBER(10), INCR_VAL NUMBER(5))";
char kIndex[] = "CREATE UNIQUE INDEX SERIAL_TABLE_INDEX ON SERIAL_TABLE( TABLE_REF, KEY_REF)";
char kSelect[] = "SELECT CUR_VAL, INCR_VAL FROM SERIAL_TABLE WHERE TABLE_REF = ? AND KEY_REF = ?";
char kAdvance[] = "UPDATE SERIAL_TABLE SET CUR_VAL = CUR_VAL + INCR_VAL WHERE TABLE_REF = ? AND KEY_REF = ?";
char kInsert[] = "INSERT INTO SERIAL_TABLE (CUR_VAL, INCR_VAL, TABLE_REF, KEY_REF) VALUES (?, ?, ?, ?)";

constexpr size_t kTableRefMax = 32;
constexpr size_t kKeyRefMax = 64;

void as_long(svda_var& v) {
  v.type = SVDA_LONG_ANALOG;
  v.width = 4;
}
void as_analog(svda_var& v) {
  v.type = SVDA_ANALOG;
  v.width = 2;
}

// A cursor on the statement with one-row heap buffers, its numeric entries of the given forms.
SVSTMT* prepare_cached(SVSESS* session, char* text, bool with_results) {
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  if (sv_describe_sql(session, text, &params, with_results ? &results : nullptr) != 0 || !params) {
    svda_destroy(params);
    svda_destroy(results);
    return nullptr;
  }
  if (results && results->count >= 2) {
    as_long(results->var[0]);
    as_analog(results->var[1]);
  }
  if (svda_alloc_rows(params, 1) != 0 || (results && svda_alloc_rows(results, 1) != 0)) {
    svda_destroy(params);
    svda_destroy(results);
    oci_out_of_memory();
    return nullptr;
  }
  return sv_prepare(session, text, params, results);
}

bool cursors(oracle_session* s, bool advance) {
  if (!s->serial_select) s->serial_select = prepare_cached(s, kSelect, true);
  if (advance && s->serial_select && !s->serial_update) s->serial_update = prepare_cached(s, kAdvance, false);
  return s->serial_select && (!advance || s->serial_update);
}

void put_text(SVDA* d, int32_t e, const char* text) {
  svda_var& v = d->var[e];
  const size_t n = std::min<size_t>(std::strlen(text), v.width > 0 ? v.width - 1u : 0);
  std::memset(v.data, 0, v.width);
  std::memcpy(v.data, text, n);
  svda_ind_set(d, v, 0, 0);
}

// Table and key into the first two parameters, one row.
void put_key(SVSTMT* cursor, const char* table, const char* key) {
  put_text(cursor->params, 0, table);
  put_text(cursor->params, 1, key);
  cursor->params->rows = 1;
}

bool refs_fit(SVSESS* session, const char* table, const char* key) {
  if (table && key && std::strlen(table) <= kTableRefMax && std::strlen(key) <= kKeyRefMax) return true;
  oci_too_long(FNC_HS_SUID, session, "serial key");
  return false;
}

int32_t long_at(const svda_var& v) {
  int32_t n = 0;
  std::memcpy(&n, v.data, sizeof n);
  return n;
}

// The select's one row: the current value (and the increment); false with the code kept.
bool read_row(SVSTMT* select, const char* table, const char* key, int32_t* current) {
  put_key(select, table, key);
  select->results->rows = 1;
  if (sv_exec(select) != 0) return false;
  const int rows = sv_fetch(select, 1);
  if (rows != 1) {
    if (rows == 0 && sv_last_error == 0) oci_store(ORA_NO_DATA);
    return false;
  }
  *current = long_at(select->results->var[0]);
  return true;
}

}  // namespace

int sv_create_serial_table(SVSESS* session) {
  for (char* text : {kCreate, kIndex}) {
    SVSTMT* c = sv_prepare(session, text, nullptr, nullptr);
    if (!c) return -1;
    sv_exec(c);
    sv_close_cursor(c);
  }
  sv_commit(session);
  return 0;
}

int sv_set_serialid(SVSESS* session, char* table, char* key, int32_t start, int16_t increment) {
  oci_store(0);
  if (!refs_fit(session, table, key)) return -1;
  SVDA* params = nullptr;
  if (sv_describe_sql(session, kInsert, &params, nullptr) != 0 && sv_status(sv_last_error) == HSNOTABLE) {
    if (sv_create_serial_table(session) != 0) return -1;
    sv_describe_sql(session, kInsert, &params, nullptr);
  }
  if (sv_last_error != 0 || !params || params->count < 4) {
    svda_destroy(params);
    return -1;
  }
  as_long(params->var[0]);
  as_analog(params->var[1]);
  if (svda_alloc_rows(params, 1) != 0) {
    svda_destroy(params);
    oci_out_of_memory();
    return -1;
  }
  SVSTMT* insert = sv_prepare(session, kInsert, params, nullptr);
  if (!insert) return -1;
  std::memcpy(params->var[0].data, &start, sizeof start);
  std::memcpy(params->var[1].data, &increment, sizeof increment);
  put_text(params, 2, table);
  put_text(params, 3, key);
  for (int32_t e = 0; e < 2; ++e) svda_ind_set(params, params->var[e], 0, 0);
  params->rows = 1;
  auto* c = oracle_cursor_of(insert);
  if (c->kind == 0) c->kind = OCI_SERIAL_INSERT;  // an existing key is no failure and no log line
  int32_t code = 0;
  if (sv_exec(insert) != 0) code = sv_status(sv_last_error) == HSDUPLICATE ? 0 : sv_last_error;
  sv_commit(session);
  sv_close_cursor(insert);
  oci_store(code);
  return code == 0 ? 0 : -1;
}

int sv_read_serialid(SVSESS* session, char* table, char* key, int32_t* value) {
  oci_store(0);
  *value = 0;
  auto* s = oracle_session_of(session);
  if (!s || !refs_fit(session, table, key) || !cursors(s, false)) return -1;
  int32_t current = 0;
  if (!read_row(s->serial_select, table, key, &current)) return -1;
  *value = current;
  return 0;
}

int sv_next_serialid(SVSESS* session, char* table, char* key, int32_t* value) {
  oci_store(0);
  *value = 0;
  auto* s = oracle_session_of(session);
  if (!s || !refs_fit(session, table, key) || !cursors(s, true)) return -1;
  put_key(s->serial_update, table, key);
  int32_t current = 0;
  const bool ok = sv_exec(s->serial_update) == 0 && read_row(s->serial_select, table, key, &current);
  if (ok) {
    if (sv_commit(session) != 0) return -1;
    *value = current;
    return 0;
  }
  // Nothing half done stays: an increment whose value could not be read is taken back.
  const int32_t code = sv_last_error;
  sv_rollback(session);
  oci_store(code);
  return -1;
}
