// What the prepare, execute, fetch and filter handlers share with each other and with the row
// push of "log " and "register " statements: the prepare request, the row records of an EXEC
// reply, and the output sections of a procedure call.
#pragma once

#include <cstdint>
#include <string>

#include "core/protocol/wire_bytes.h"
#include "core/sessions/sessions.h"
#include "core/sessions/statements.h"
#include "platform/kernel/kernel.h"

// One row record of an EXEC reply; a record whose three fields are 0 ends the list.
struct exec_row_record {
  uint16_t row;
  uint16_t status;
  int32_t error;
};
inline constexpr size_t EXEC_RECORD_BYTES = 8;
inline constexpr int32_t EXEC_RECORDS_MAX = 9999;  // failure records in one reply

// Writes the record and returns false when it does not fit.
bool write_row_record(wire_writer& out, const exec_row_record& record);
// Records {i, status, error} for i = 0 to count-1, then the end record; false when they do not fit.
bool reply_row_statuses(wire_writer& out, int32_t count, uint16_t status, int32_t error);
// The two output sections of a procedure call: u16 output rows and those rows of the parameter
// descriptor (when a column is an output), u16 result rows and those rows of the result
// descriptor (when the server kind returns procedure results). No cursor: two zero counts.
bool reply_call_outputs(wire_writer& out, const SVSTMT* cursor);
// The most reply_call_outputs writes for the cursor.
uint64_t call_outputs_size(const SVSTMT* cursor);

// A status head for the whole EXEC with a record {i, status, error} for each of its rows and the
// end record; sent. Returns the status.
int reply_all_rows(uint32_t id, int32_t rows, int16_t status, int32_t error, const char* text);

// Error replies the handlers share; each returns the status it answered.
// Status 4 with the ERR_HSMEMORY text.
int answer_no_memory();
// 0 when row buffers of bytes for rows rows are within the limit of one statement and, given a
// session, within what its statements may hold together; else status 4 with a text that says
// which limit they pass.
int answer_buffer_limits(const HSOPEN* session, uint64_t bytes, int32_t rows);
// Status 18 with the ERR_BADBODY text: a body that ends early or holds what cannot be.
int answer_bad_body(int function);
