// The failure rules of an EXEC. A failed row never stops the batch by itself: each failed row is
// answered by a record {row, status, error}, in row order and at most EXEC_RECORDS_MAX of them,
// and the reply head carries the failure of the last row. A row holding a text longer than its
// column fails without running, rows beyond the prepared capacity fail as not run, and the
// layout's failure step tells how the product's driver goes on after a failed row.
#pragma once

#include <cstdint>
#include <vector>

#include "core/backend/backend.h"
#include "core/handlers/exec_reply.h"
#include "core/handlers/exec_rows.h"
#include "core/sessions/sessions.h"

inline constexpr int32_t EXEC_RECORDS_MAX = 9999;  // failure records in one reply

// The failures of one EXEC as they are found.
struct exec_outcome {
  std::vector<exec_row_record>& records;  // one per failed row while there is room
  int32_t failures = 0;                   // the failed rows
  exec_failure last;                      // the failure the head carries
  int32_t last_row = -1;                  // the request's row of the last failure the back-end gave
};

// No failure yet, over the process-wide record array: it keeps its room between requests, so it
// grows to the largest batch seen and no batch allocates again.
exec_outcome exec_outcome_start();

// A failure as the back-end reports it, taken at once: the back-end's next call clears it, and
// its status mapping may refine the code (the dBASE engine gives the xBase library's own). A code
// that the alias's FatalErrorCodes list marks the alias fatal, as for any other error reply, so
// that a lost connection is reconnected before the next request instead of failing every EXEC.
exec_failure take_failure(HSOPEN* session);

// A failed row of the request: its record while there is room, and its count.
void record_failure(exec_outcome& out, int32_t row, const exec_failure& failure);

// Each row holding a text longer than its column fails on its own, logged, as a row the database
// refused (HSDBERROR); a cut value would be stored as if it were the client's. Returns the
// failure of the last of them.
exec_failure fail_long_rows(exec_outcome& out, const SVDA* params, const std::vector<long_text>& long_rows);

// Row index of the block failed with sv_exec_array's result: the failure taken and recorded for
// its request row (row 0 where the layout's step says the driver names none), and the step's
// action, what the run does next (SV_EXEC_NEXT, SV_EXEC_STOP or SV_EXEC_RESTART).
uint8_t fail_row(exec_outcome& out, HSOPEN* session, const SVSTMT* cursor, int32_t request_row, int32_t index,
                 int result);

// A back-end that failed without a row to name lost its place: none of the rows it was given,
// from block row from to left - 1, can be answered as stored. After restarts, the block's row k
// is row shifted + k of the block as first run.
void fail_lost_rows(exec_outcome& out, HSOPEN* session, const exec_block& block, int32_t shifted, int32_t from,
                    int32_t left);

// The rows sent beyond the prepared capacity, which did not run: each fails (HSUNKNOWN), and the
// head says how many rows ran.
void fail_cut_rows(exec_outcome& out, int32_t sent, int32_t rows);

// The records in row order (rows that fail before the run or after a restart come out of order).
void sort_records(exec_outcome& out);
