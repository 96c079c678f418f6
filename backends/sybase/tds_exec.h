// Execution by remote procedure call, one call per parameter row: the call built, its results
// read (rows read ahead into DB-Library's row buffer and bound, or the return status).
#pragma once

#include <cstdint>

#include "backends/sybase/tds_backend.h"

// The cursor's call begun (after a cancel on its first row, or while rows of the row before are
// pending); 0, or -1 reported with the statement.
int sv_rpc_init(tds_cursor* c, bool first);
// The row's parameters added to the call, by position; 0, or -1 reported.
int sv_rpc_params(tds_cursor* c, int32_t row);
// The results of one call: its rows read ahead and bound, or its return status read; 0, or -1.
int sv_exec_results(tds_cursor* c, int32_t row);
// A call's return status into the row of the descriptor's first entry, in its value type.
void sv_store_return_status(SVDA* d, int status, int32_t row);

// Binds each result column onto its entry's bind buffer; 0, or -1 reported.
int sv_bind_results(tds_session* s, tds_cursor* c);
