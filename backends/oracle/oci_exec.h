// Execution: the client's values put into the form Oracle reads from the bound buffers, the
// parameter rows run, and a call's outputs brought back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "backends/oracle/oci_backend.h"

// Puts the parameter rows (and a call's outputs) into the form Oracle reads from the bound
// buffers and notes in the cursor the rows refused on the way, each to fail alone when its turn
// comes. Throws std::bad_alloc when memory runs out.
void sv_prepare_inputs(oracle_cursor* cursor);
// The modes of sv_prepare_input_values.
inline constexpr int OCI_CALL_OUTPUTS = 1;  // the outputs of a call: NULL until it answers
inline constexpr int OCI_INPUT_VALUES = 2;  // the input values of a parameter descriptor
// One descriptor's first n rows put into the form Oracle reads (a statement of kind kind, text
// text): 7-byte dates, blank-padded CHAR texts, and for a call its array size and actual lengths.
// A row refused on the way (a date that does not convert, a CHAR text longer than it is sent
// with) is noted in refused (null: not noted), each row by its first refusal.
void sv_prepare_input_values(int32_t kind, SVDA* d, int32_t n, const char* text, int mode,
                             std::vector<oracle_cursor::refused_row>* refused);
// Cuts the text to n - 1 characters and fills it with blanks up to them; an empty text stays empty.
void sv_pad_blanks(char* text, size_t n);
// After a call: the row counts of its output entries and their values in the historian's forms.
void sv_after_call(oracle_cursor* cursor);
int32_t sv_call_row_count(SVDA* d);
