// The serial-number table SERIAL_TABLE ("serial.cdb" with "serial.mdx"): named counters per pair
// of table reference and key reference, created with its catalogue rows on the first set-up.
#include <climits>
#include <cstring>

#include "backends/xbase/engine/catalogue_table.h"
#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_options.h"
#include "backends/xbase/engine/engine_slots.h"
#include "backends/xbase/engine_entry.h"
#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/path_obj.h"
#include "platform/os/os.h"

namespace {

constexpr char SERIAL_DATA[] = "serial.cdb";
constexpr char SERIAL_INDEX[] = "serial.mdx";
constexpr char SERIAL_INDEX_NAME[] = "SERIAL_TABLE_INDEX";
constexpr char SERIAL_TAG[] = "SERIAL_TAB";
// The key is the two fields side by side at full width: 32 + 64 = 96 characters, the same as the
// index expression TABLE_REF+KEY_REF.
constexpr int TABLE_REF_WIDTH = 32;
constexpr int KEY_REF_WIDTH = 64;

// Cuts s to width and pads it with spaces, so "ORD" at width 32 becomes "ORD" plus 29 spaces. A
// seek key built this way matches the stored fixed-width fields.
std::string padded(const char* s, size_t width) {
  std::string out(s, std::min(std::strlen(s), width));
  out.resize(width, ' ');
  return out;
}

// A field that the data does not have is skipped without an error.
void assign(XbaseData* d, const char* name, const std::string& text) {
  if (XbaseField* f = xbase_field(d, name)) xbase_assign(f, text);
}

// The data file gets four fields and one unique tag. If the tag fails, both files are deleted. Two
// catalogue rows are then appended: the table row, and the index row with UNIQFLAG changed to "T".
// The catalogue is unlocked whether or not this works. On success the table is opened again
// through find_table.
open_table* create_serial_files(db_context* ctx) {
  sv_report_clear();
  const std::string data_path = database_path(ctx, SERIAL_DATA);
  const std::string index_path = database_path(ctx, SERIAL_INDEX);
  const std::vector<XbaseFieldDef> fields = {
      {"TABLE_REF", 'C', TABLE_REF_WIDTH, 0},
      {"KEY_REF", 'C', KEY_REF_WIDTH, 0},
      {"CUR_VAL", 'N', 11, 0},
      {"INCREMENT", 'N', 11, 0},
  };
  XbaseData* d = xbase_create(engine_kit(), data_path.c_str(), fields);
  if (!d) {
    sv_latch_kit_error();
    return nullptr;
  }
  // Unique, as its catalogue row says: one counter per key.
  if (!xbase_index_create(d, index_path.c_str(), {{SERIAL_TAG, "TABLE_REF+KEY_REF", "", E4UNIQUE, false}})) {
    sv_latch_kit_error();
    xbase_close(d);
    os_delete_file(data_path.c_str());
    os_delete_file(index_path.c_str());
    return nullptr;
  }
  xbase_close(d);

  XbaseData* sys = ctx->system->data;
  xbase_blank(sys);
  assign(sys, "TNAME", SERIAL_TABLE_NAME);
  assign(sys, "TFILE", SERIAL_DATA);
  assign(sys, "UNIQFLAG", "F");
  bool ok = xbase_append(sys) == 0;
  if (ok) {
    assign(sys, "INAME", SERIAL_INDEX_NAME);
    assign(sys, "IFILE", SERIAL_TAG);
    assign(sys, "INDX_COL", "TABLE_REF,KEY_REF");
    assign(sys, "INDX_EXP", "TABLE_REF+KEY_REF");
    assign(sys, "UNIQFLAG", "T");
    ok = xbase_append(sys) == 0;
  }
  if (ok) ok = xbase_flush(sys) == 0;
  if (!ok) sv_latch_kit_error();
  catalogue_unlock(ctx);
  if (!ok) {
    os_delete_file(data_path.c_str());
    os_delete_file(index_path.c_str());
    return nullptr;
  }
  return find_table(nullptr, ctx, SERIAL_TABLE_NAME);
}

// The context's serial table, opened (or, for set-up, created) when needed.
open_table* serial_table(db_context* ctx, bool create) {
  if (ctx->serial) return ctx->serial;
  // A table that is missing is created only if the search added no error of its own and the
  // catalogue is open. Without create, a missing table reports XB_ERR_TBLNOTFOUND unless an error
  // is already set.
  const int32_t before = sv_last_error;
  open_table* t = find_table(nullptr, ctx, SERIAL_TABLE_NAME);
  if (!t) {
    if (create) {
      if (ctx->system && sv_last_error == before) t = create_serial_files(ctx);
    } else if (sv_last_error == 0) {
      sv_last_error = XB_ERR_TBLNOTFOUND;
    }
  }
  if (!t) return nullptr;
  t->set_tag(TABLE_TAG_SERIAL);
  // Cached on the context, so later calls skip the search.
  ctx->serial = t;
  return t;
}

// Positions on the key's first record in tag order: 0 found live, 1 deleted, 100 missing, -1
// library failure (latched).
int seek_key(open_table* t, const char* table_ref, const char* key_ref) {
  XbaseData* d = t->data;
  xbase_tag_select(d, xbase_tag(d, SERIAL_TAG));
  const std::string key = padded(table_ref, TABLE_REF_WIDTH) + padded(key_ref, KEY_REF_WIDTH);
  const int rc = xbase_seek(d, key);
  if (rc < 0) {
    sv_latch_kit_error();
    return -1;
  }
  // Any non-negative result other than XBASE_OK counts as missing (100), which is never an error
  // here.
  if (rc != XBASE_OK) return XB_NOTFOUND;
  return xbase_deleted(d) ? 1 : 0;
}

// Records the table as the last one for the report, lets go of its lock and passes its file slot
// to touch_file_slot. It runs on every path once the table is in hand.
void finish(open_table* t) {
  xb_errors.last_table = t->opening;
  xbase_unlock(t->data);
  touch_file_slot(t, t->slot);
}

bool entry_ready(SVSESS* session, uint16_t fnc, const void* a, const void* b, const void* out) {
  if (!database_entry(session, a && b && out, fnc, nullptr)) return false;
  xb_errors.last_table = 0;
  return true;
}

int set_serial(SVSESS* session, char* table_ref, char* key_ref, int32_t start, int16_t increment) {
  // set_serial has no output pointer, so table_ref stands in for the third check.
  if (!entry_ready(session, FNC_HS_SUID, table_ref, key_ref, table_ref)) return -1;
  db_context* ctx = as_session(session)->context;
  open_table* t = serial_table(ctx, true);
  if (!t) return -1;
  XbaseData* d = t->data;
  const int found = seek_key(t, table_ref, key_ref);
  if (found < 0) {
    finish(t);
    return -1;
  }
  int rc = 0;
  // A live counter (found 0) is left as it is and the call still returns 0. A deleted one is
  // recalled and overwritten. A missing one gets a blank record. With start 1000 and increment 5,
  // CUR_VAL is 1000 and the first next gives 1005.
  if (found != 0) {
    long record = 0;
    if (found == XB_NOTFOUND) {
      rc = xbase_append_blank(d);
      record = xbase_recno(d);
    } else {
      record = xbase_recno(d);
      xbase_recall(d);
    }
    if (rc == 0) {
      assign(d, "TABLE_REF", table_ref);
      assign(d, "KEY_REF", key_ref);
      xbase_assign_long(xbase_field(d, "CUR_VAL"), start);
      xbase_assign_long(xbase_field(d, "INCREMENT"), increment);
      rc = xbase_write(d, record);
    }
    if (rc == 0) rc = xbase_flush(d);
    if (rc != 0) sv_latch_kit_error();
  }
  finish(t);
  if (rc != 0) return -1;
  sv_report_clear();
  return 0;
}

int read_serial(SVSESS* session, char* table_ref, char* key_ref, int32_t* value) {
  if (value) *value = 0;
  if (!entry_ready(session, FNC_HS_RDID, table_ref, key_ref, value)) return -1;
  open_table* t = serial_table(as_session(session)->context, false);
  if (!t) return -1;
  const int found = seek_key(t, table_ref, key_ref);
  if (found == 0) *value = static_cast<int32_t>(xbase_field_long(xbase_field(t->data, "CUR_VAL")));
  else if (found > 0) sv_last_error = XB_NOTFOUND;
  finish(t);
  return found == 0 ? 0 : -1;
}

int next_serial(SVSESS* session, char* table_ref, char* key_ref, int32_t* value) {
  if (value) *value = 0;
  if (!entry_ready(session, FNC_HS_NXID, table_ref, key_ref, value)) return -1;
  open_table* t = serial_table(as_session(session)->context, false);
  if (!t) return -1;
  XbaseData* d = t->data;
  const int found = seek_key(t, table_ref, key_ref);
  int result = -1;
  if (found == 0) {
    const long next = xbase_field_long(xbase_field(d, "CUR_VAL")) + xbase_field_long(xbase_field(d, "INCREMENT"));
    // The sum is checked against the 32-bit range before it is stored. For example, CUR_VAL
    // 2147483640 plus INCREMENT 10 is refused and the record is left as it was.
    if (next > INT32_MAX || next < INT32_MIN) {
      sv_last_error = XB_ERR_EVAL;  // the counter would pass the largest 32-bit value: refused, unchanged
    } else {
      xbase_assign_long(xbase_field(d, "CUR_VAL"), next);
      int rc = xbase_write(d, xbase_recno(d));
      if (rc == 0) rc = xbase_flush(d);
      if (rc != 0) {
        sv_latch_kit_error();
      } else {
        *value = static_cast<int32_t>(next);
        result = 0;
      }
    }
  } else if (found > 0) {
    sv_last_error = XB_NOTFOUND;
  }
  finish(t);
  return result;
}

// Memory refused on the way: the serial table's and the catalogue's locks are let go.
int serial_refused(SVSESS* session) {
  db_context* ctx = session ? as_session(session)->context : nullptr;
  sv_memory_guarded([&] {
    if (ctx && ctx->serial) xbase_unlock(ctx->serial->data);
    catalogue_unlock(ctx);
  });
  return -1;
}

}  // namespace

// Each entry point goes through sv_memory_guarded, and on a refusal serial_refused lets go of the
// locks.
int sv_set_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t start, int16_t increment) {
  return sv_memory_guarded([&] { return set_serial(session, table_ref, key_ref, start, increment); },
                           [&] { return serial_refused(session); });
}

int sv_read_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t* value) {
  return sv_memory_guarded([&] { return read_serial(session, table_ref, key_ref, value); },
                           [&] { return serial_refused(session); });
}

int sv_next_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t* value) {
  return sv_memory_guarded([&] { return next_serial(session, table_ref, key_ref, value); },
                           [&] { return serial_refused(session); });
}
