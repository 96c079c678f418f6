// Serial numbers kept in a SERIAL table of the database, written once over the back-end's own
// sv_prepare, sv_exec, sv_fetch and sv_commit: one row per (table reference, key reference) with
// the current value and the increment. A back-end with such a table defines its three serial
// operations as calls of these with its SQL texts and transaction hooks; each session caches its
// three cursors. Advancing a key increments the row first and reads it back in the same
// transaction, so two historians on one database never hand out the same number.
#pragma once

#include <cstdint>

#include "core/backend/backend.h"

// The kit's own failures, which the back-end reports in its words (sv_last_error and text).
enum sv_serial_failure {
  SV_SERIAL_NO_COLUMNS,  // a statement's describe did not give the expected columns
  SV_SERIAL_BAD_REF,     // a reference longer than its column (text: the reference)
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
  // Optional (null: nothing to do). Before each DDL statement of the table's set-up.
  void (*before_ddl)(SVSESS* session);
  // After a statement ran: closes the select's result set after its one row was read.
  void (*after_exec)(SVSTMT* cursor, bool read);
  // Marks the cached insert so that its execution passes a duplicate key; whether the execution
  // did pass a failure (then the key must be checked).
  void (*mark_insert)(SVSTMT* insert);
  bool (*insert_passed_failure)(SVSTMT* insert);
};

int sv_serial_set(const sv_serial_backend& b, SVSESS* session, const char* table_ref, const char* key_ref,
                  int32_t start, int16_t increment);
int sv_serial_read(const sv_serial_backend& b, SVSESS* session, const char* table_ref, const char* key_ref,
                   int32_t* value);
int sv_serial_next(const sv_serial_backend& b, SVSESS* session, const char* table_ref, const char* key_ref,
                   int32_t* value);
