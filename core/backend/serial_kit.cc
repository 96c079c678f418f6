// The SERIAL table's set-up, read and advance over the back-end's own operations.
#include "core/backend/serial_kit.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"

namespace {

enum serial_statement { SERIAL_NEXT = 0, SERIAL_SELECT = 1, SERIAL_INSERT = 2 };

const char* text_of(const sv_serial_backend& b, int which) {
  return which == SERIAL_NEXT ? b.next_text : which == SERIAL_SELECT ? b.select_text : b.insert_text;
}

// The session's cached cursor, when it is still one of the session's cursors.
SVSTMT* cached(const sv_serial_backend& b, SVSESS* s, int which) {
  SVSTMT*& slot = b.cursors(s)[which];
  if (sv_cursor_listed(s, slot)) return slot;
  slot = nullptr;
  return nullptr;
}

void set_type(svda_var& v, uint16_t type, uint16_t width) {
  v.type = type;
  v.width = width;
}

// The statement's descriptors from its describe, with the value types the numbers travel in.
bool describe(const sv_serial_backend& b, SVSESS* s, int which, char* text, SVDA** params, SVDA** results) {
  if (sv_describe_sql(s, text, params, which == SERIAL_SELECT ? results : nullptr) != 0) return false;
  const int32_t want_params = which == SERIAL_INSERT ? 4 : 2;
  if (!*params || (*params)->count != want_params || (which == SERIAL_SELECT && (!*results || (*results)->count != 2))) {
    svda_destroy(*params);
    svda_destroy(*results);
    *params = *results = nullptr;
    b.report(s, FNC_HS_DSQL, SV_SERIAL_NO_COLUMNS, text_of(b, which), 0);
    return false;
  }
  return true;
}

// Prepares, runs and closes one DDL statement; its status (0 on success).
int run_ddl(SVSESS* s, const char* text) {
  std::string copy = text;
  SVSTMT* c = sv_prepare(s, copy.data(), nullptr, nullptr);
  if (!c) return sv_status(sv_last_error);
  const int rc = sv_exec(c);
  const int32_t code = sv_last_error;
  const int status = rc == 0 ? 0 : sv_status(code);
  sv_close_cursor(c);
  sv_set_last_error(code);
  return status == 0 && code != 0 ? HSDBERROR : status;
}

// Makes the table and its unique index where the insert's describe found none, and commits; a
// table or index already there counts as made. 0, or -1.
int sv_create_serial_table(const sv_serial_backend& b, SVSESS* s) {
  if (b.before_ddl) b.before_ddl(s);
  const int table = run_ddl(s, b.create_table);
  if (table == 0) {
    if (b.before_ddl) b.before_ddl(s);
    const int index = run_ddl(s, b.create_index);
    if (index != 0 && index != HSNDXEXISTS && index != HSDUPLICATE) return -1;
  } else if (table != HSTBLEXISTS && table != HSDUPLICATE) {
    return -1;
  }
  sv_commit(s);
  sv_set_last_error(0);
  return 0;
}

// The cursor of one of the three statements, made at its first use; null with the failure
// reported.
SVSTMT* serial_cursor(const sv_serial_backend& b, SVSESS* s, int which) {
  if (SVSTMT* c = cached(b, s, which)) return c;
  std::string text = text_of(b, which);
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  if (!describe(b, s, which, text.data(), &params, &results)) {
    // A missing table is made at the first setting up of a key. Some products tell a missing
    // table only by a general error; creating the table then fails unless it was missing.
    const int32_t code = sv_last_error;
    const int status = sv_status(code);
    const bool missing = b.table_missing ? b.table_missing(code) : status == HSNOTABLE || status == HSDBERROR;
    if (which != SERIAL_INSERT || !missing) return nullptr;
    text = text_of(b, which);
    if (sv_create_serial_table(b, s) != 0 || !describe(b, s, which, text.data(), &params, &results)) return nullptr;
  }
  if (which == SERIAL_INSERT) {
    set_type(params->var[0], SVDA_LONG_ANALOG, 4);
    set_type(params->var[1], SVDA_ANALOG, 2);
  }
  if (which == SERIAL_SELECT) {
    set_type(results->var[0], SVDA_LONG_ANALOG, 4);
    set_type(results->var[1], SVDA_ANALOG, 2);
  }
  if (svda_alloc_rows(params, 1) != 0 || (results && svda_alloc_rows(results, 1) != 0)) {
    svda_destroy(params);
    svda_destroy(results);
    b.out_of_memory();
    return nullptr;
  }
  text = text_of(b, which);
  SVSTMT* c = sv_prepare(s, text.data(), params, results);
  b.cursors(s)[which] = c;
  return c;
}

// A reference into a text parameter; one longer than its column would be cut into another key,
// so it is refused.
bool put_text(const sv_serial_backend& b, SVSESS* s, int function, SVDA* d, int entry, const char* text) {
  svda_var& v = d->var[entry];
  const size_t length = text ? std::strlen(text) : 0;
  if (!text || v.type != SVDA_MESSAGE || v.width == 0 || length >= v.width) {
    b.report(s, function, SV_SERIAL_BAD_REF, text, 0);
    return false;
  }
  std::memcpy(v.data, text, length + 1);
  svda_ind_set(d, v, 0, 0);
  return true;
}

void put_number(SVDA* d, int entry, int32_t value) {
  svda_var& v = d->var[entry];
  if (v.width == 2) {
    const int16_t narrow = static_cast<int16_t>(value);
    std::memcpy(v.data, &narrow, sizeof narrow);
  } else {
    std::memcpy(v.data, &value, sizeof value);
  }
  svda_ind_set(d, v, 0, 0);
}

// The table and key references into the last two parameters of the cursor, for one row.
bool put_refs(const sv_serial_backend& b, SVSESS* s, int function, SVSTMT* c, const char* table_ref,
              const char* key_ref) {
  const int n = c->params->count;
  c->params->rows = 1;
  return put_text(b, s, function, c->params, n - 2, table_ref) && put_text(b, s, function, c->params, n - 1, key_ref);
}

// Executes the select and fetches its one row: true with CUR_VAL. The result set is closed again.
bool read_current(const sv_serial_backend& b, SVSTMT* select, int32_t* value) {
  const bool found = sv_exec(select) == 0 && sv_fetch(select, 1) == 1;
  if (found) std::memcpy(value, select->results->var[0].data, sizeof *value);
  const int32_t code = sv_last_error;
  if (b.after_exec) b.after_exec(select, true);
  sv_set_last_error(code);
  return found;
}

// Closes the insert's cursor when the function ends, for a back-end that keeps no insert cursor;
// the last code stays.
struct insert_release {
  const sv_serial_backend& b;
  SVSESS* s;
  ~insert_release() {
    SVSTMT*& slot = b.cursors(s)[SERIAL_INSERT];
    if (!b.insert_closed_after_use || !slot) return;
    const int32_t code = sv_last_error;
    SVSTMT* c = slot;
    slot = nullptr;
    sv_close_cursor(c);
    sv_set_last_error(code);
  }
};

}  // namespace

int sv_serial_set(const sv_serial_backend& b, SVSESS* s, const char* table_ref, const char* key_ref, int32_t start,
                  int16_t increment) {
  sv_set_last_error(0);
  if (!b.usable(s, FNC_HS_SUID)) return -1;
  const insert_release release{b, s};
  SVSTMT* insert = serial_cursor(b, s, SERIAL_INSERT);
  if (!insert) return -1;
  if (!put_refs(b, s, FNC_HS_SUID, insert, table_ref, key_ref)) return -1;
  put_number(insert->params, 0, start);
  put_number(insert->params, 1, increment);
  if (b.mark_insert) b.mark_insert(insert);
  const int rc = sv_exec(insert);
  const bool failed = rc != 0 || (b.insert_passed_failure && b.insert_passed_failure(insert));
  if (b.after_exec) b.after_exec(insert, false);
  const int32_t code = sv_last_error;
  const int status = rc != 0 ? sv_status(code) : 0;
  const std::string message = rc != 0 ? sv_errmsg(s, code) : "";
  if (sv_commit(s) != 0) return -1;
  sv_set_last_error(code);
  if (!failed) return 0;
  if (status != 0 && status != HSDUPLICATE) return -1;
  // An integrity failure counts as "already there" only when the key is there: a duplicate
  // status also stands for other constraints, and a passed failure for any error.
  SVSTMT* select = serial_cursor(b, s, SERIAL_SELECT);
  int32_t current = 0;
  if (select && put_refs(b, s, FNC_HS_SUID, select, table_ref, key_ref) && read_current(b, select, &current)) {
    sv_set_last_error(0);
    return 0;
  }
  b.report(s, FNC_HS_SUID, SV_SERIAL_NOT_SET, message.c_str(), code);
  return -1;
}

int sv_serial_read(const sv_serial_backend& b, SVSESS* s, const char* table_ref, const char* key_ref,
                   int32_t* value) {
  sv_set_last_error(0);
  if (value) *value = 0;
  if (!b.usable(s, FNC_HS_RDID)) return -1;
  SVSTMT* select = serial_cursor(b, s, SERIAL_SELECT);
  if (!select || !put_refs(b, s, FNC_HS_RDID, select, table_ref, key_ref)) return -1;
  int32_t current = 0;
  if (!read_current(b, select, &current)) return -1;
  if (value) *value = current;
  sv_set_last_error(0);
  return 0;
}

int sv_serial_next(const sv_serial_backend& b, SVSESS* s, const char* table_ref, const char* key_ref,
                   int32_t* value) {
  sv_set_last_error(0);
  if (value) *value = 0;
  if (!b.usable(s, FNC_HS_NXID)) return -1;
  SVSTMT* next = serial_cursor(b, s, SERIAL_NEXT);
  SVSTMT* select = next ? serial_cursor(b, s, SERIAL_SELECT) : nullptr;
  if (!select || !put_refs(b, s, FNC_HS_NXID, next, table_ref, key_ref) ||
      !put_refs(b, s, FNC_HS_NXID, select, table_ref, key_ref))
    return -1;
  // Increment, then read what this transaction wrote: the row stays locked against every other
  // historian until the commit, so no two of them read the same value.
  const bool own = b.begin_own(s);
  int32_t current = 0;
  const bool done = sv_exec(next) == 0 && read_current(b, select, &current);
  if (b.after_exec) b.after_exec(next, false);
  if (b.end_own(s, own, done, FNC_HS_NXID) != 0 || !done) return -1;
  if (value) *value = current;
  sv_set_last_error(0);
  return 0;
}
