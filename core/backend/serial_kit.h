// Serial numbers kept in a SERIAL table of the database, written once over the back-end's own
// sv_prepare, sv_exec, sv_fetch and sv_commit: one row per (table reference, key reference) with
// the current value and the increment. A back-end with such a table gives its SQL texts and
// transaction hooks (sv_serial_hooks, at the end) and links vq_serial_entries for its three serial
// operations; each session caches its three cursors (two when the insert is closed after use).
// Advancing a key increments the row first and reads it back in the same transaction, so two
// historians on one database never hand out the same number.
#pragma once

#include <cstdint>

#include "core/backend/backend.h"

// The kit's own failures, which the back-end reports in its words (sv_last_error and text).
enum sv_serial_failure {
  SV_SERIAL_NO_COLUMNS,  // a statement's describe did not give the expected columns (text: the statement)
  SV_SERIAL_BAD_REF,     // a reference missing or longer than its column (text: the reference, or null)
  SV_SERIAL_NOT_SET,     // the insert failed and the key is not there (text: the failure's text)
};

struct sv_serial_backend {
  // The statements, each with '?' markers: next (UPDATE ... CUR_VAL = CUR_VAL + INCR_VAL
  // WHERE TABLE_REF = ? AND KEY_REF = ?), select (SELECT CUR_VAL, INCR_VAL ... same WHERE),
  // insert (CUR_VAL, INCR_VAL, TABLE_REF, KEY_REF), and the table and its unique index.
  const char* next_text;
  const char* select_text;
  const char* insert_text;
  const char* create_table;
  const char* create_index;
  // The session's three cached cursors: next, select, insert.
  SVSTMT** (*cursors)(SVSESS* session);
  // Whether the session can run statements; false with the failure reported.
  bool (*usable)(SVSESS* session, int function);
  // Starts a transaction of its own for the increment and its read: true when one was begun.
  bool (*begin_own)(SVSESS* session);
  // Ends it (commit on success, else roll back) or, without one, commits the session's; the
  // failure's code stays. 0, or -1 when the commit failed.
  int (*end_own)(SVSESS* session, bool own, bool commit, int function);
  // Reports a failure of the kit's own (function: the request function in hand).
  // code: for SV_SERIAL_NOT_SET, the failed insert's code (0 when its failure was passed).
  void (*report)(SVSESS* session, int function, sv_serial_failure what, const char* text, int32_t code);
  // Memory ran out: the back-end's own out-of-memory failure.
  void (*out_of_memory)();
  // --- Optional: null (or false) means not offered, and a layout leaves it out.
  // Before each DDL statement of the table's set-up.
  void (*before_ddl)(SVSESS* session) = nullptr;
  // After a statement ran: closes the select's result set after its one row was read.
  void (*after_exec)(SVSTMT* cursor, bool read) = nullptr;
  // Marks the insert so that its execution passes a duplicate key; whether the execution did pass
  // a failure while returning success (then the key must be checked; null: a passed failure
  // returns -1 with its code).
  void (*mark_insert)(SVSTMT* insert) = nullptr;
  bool (*insert_passed_failure)(SVSTMT* insert) = nullptr;
  // Whether the insert's describe failure with this code says that the table is missing, so that
  // it is created (null: a failure with HSNOTABLE or HSDBERROR, since some products tell a missing
  // table only by a general error).
  bool (*table_missing)(int32_t code) = nullptr;
  // The insert's cursor is closed after each set-up instead of kept on the session (a product
  // whose open cursors per session are few).
  bool insert_closed_after_use = false;
};

int sv_serial_set(const sv_serial_backend& b, SVSESS* session, const char* table_ref, const char* key_ref,
                  int32_t start, int16_t increment);
int sv_serial_read(const sv_serial_backend& b, SVSESS* session, const char* table_ref, const char* key_ref,
                   int32_t* value);
int sv_serial_next(const sv_serial_backend& b, SVSESS* session, const char* table_ref, const char* key_ref,
                   int32_t* value);

// A back-end whose serial numbers are these operations as they stand links vq_serial_entries,
// which defines sv_set_serialid, sv_read_serialid and sv_next_serialid over its hooks, and
// defines this.
const sv_serial_backend& sv_serial_hooks();
