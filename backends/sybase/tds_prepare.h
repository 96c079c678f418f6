// Prepare and close of TDS_ARCV's cursors (the contract's sv_prepare_ex and sv_close_cursor,
// core/backend/backend.h): a plain statement's procedure, a call's parameter types, and the
// buffers a cursor's entries get.
#pragma once

#include "backends/sybase/tds_backend.h"

// The statement's procedure, after a cancel, under a new name; 0 or -1 (reported).
int sv_create_proc(tds_session* s, tds_cursor* c, const SVDA* params);
// Server types of a call's parameters and results, by value type: the server converts them to
// the procedure's own types.
void sv_call_param_types(SVDA* d);
// A conversion buffer per parameter (one value in the server's form) and a bind buffer per result
// column (one value as dbnextrow delivers it); false when memory is refused.
bool sv_alloc_param_buffers(SVDA* d);
bool sv_alloc_result_buffers(SVDA* d);
// Frees the conversion (or bind) buffers of every entry.
void sv_free_bind_buffers(SVDA* d);
