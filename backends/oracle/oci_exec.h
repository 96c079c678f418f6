// Execution: the client's values put into the form Oracle reads from the bound buffers, the
// parameter rows run, and a call's outputs brought back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "backends/oracle/oci_backend.h"

// Puts the parameter rows (and a call's outputs) into the form Oracle reads from the bound
// buffers and notes in the cursor the rows refused on the way, each to fail alone when its turn
// comes. Throws std::bad_alloc when memory runs out.
void sv_prepare_inputs(oracle_cursor* cursor);
// Cuts the text to n - 1 characters and fills it with blanks up to them; an empty text stays empty.
void sv_pad_blanks(char* text, size_t n);
// After a call: the row counts of its output entries and their values in the historian's forms.
void sv_after_call(oracle_cursor* cursor);
int32_t sv_call_row_count(SVDA* d);
