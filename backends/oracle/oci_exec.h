// Execution's preparation of the client's values: what each parameter row is sent as.
#pragma once

#include "backends/oracle/oci_backend.h"

// Puts the parameter rows (and a call's outputs) into the form Oracle reads from the bound
// buffers and notes in the cursor the rows refused on the way, each to fail alone when its turn
// comes. Throws std::bad_alloc when memory runs out.
void sv_prepare_inputs(oracle_cursor* cursor);
