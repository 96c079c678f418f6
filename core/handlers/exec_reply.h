// The reply of an EXEC: a head with the failure it carries, one record per failed row, the end
// record, and for a procedure call its output sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/protocol/wire_bytes.h"
#include "core/sessions/statements.h"
#include "core/sessions/transactions.h"

// One row record of an EXEC reply; a record whose three fields are 0 ends the list.
struct exec_row_record {
  uint16_t row;
  uint16_t status;
  int32_t error;
};
inline constexpr size_t EXEC_RECORD_BYTES = 8;

// A failure as the reply head carries it: the status, the database error code and its text.
struct exec_failure {
  int16_t status = 0;
  int32_t error = 0;
  std::string text;
};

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

// A statement whose cursor could not be had: the back-end's status in the head, and records
// only when the status is not one of the request-level ones (9 to 18). Returns the status.
int answer_not_revived(uint32_t id, HSPREP* statement, int32_t rows);

// A session told at this EXEC that its transaction was lost: none of the request's rows ran, each
// is answered with the loss, and the head says the session's uncommitted rows went. A call's
// output sections follow. Returns the status.
int answer_lost_rows(uint32_t id, HSPREP* statement, int32_t rows, const lost_transaction& lost);

// The reply after the rows ran: the head carries head's failure (none: nothing failed), then the
// records as given, the end record and, given the cursor of a procedure call, its output
// sections; sent. Returns the head's status, or 1 when nothing failed.
int reply_exec_records(uint32_t id, const std::vector<exec_row_record>& records, const exec_failure* head,
                       const SVSTMT* call);
