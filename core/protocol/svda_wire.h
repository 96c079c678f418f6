// The wire forms of descriptors, column names and rows in request and reply bodies, the same in
// every program. All numbers little-endian and unaligned; texts NUL-terminated.
//
// Request descriptor (PREP, FLTR): u16 row capacity (0: no descriptor, nothing follows), u16
//   column count, per column u16 type, u16 width, u16 attributes (bits 0-7 SQL class, 0 keeps the
//   entry's; bits 8-11 direction, taken only when the entry has none), u16 SQL length (0 keeps).
// Reply descriptor (DESC, DSQL, UNIQ): u16 column count (0: none), per column u16 type, u16 width,
//   u16 class, u16 SQL length, name text.
// Row: one flag byte per column, then the values of the flagged columns in column order (a text
//   with its NUL, any other type exactly width bytes).
//     flag  reply                               request
//     0     NULL, no value                      NULL, no value
//     1     value                               value, indicator 0
//     2     cut text (positive indicator)       value, indicator the width
//     3     input-only parameter, no value      value, indicator the width
// Column names (FLTR): one name text per column.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/backend/svda.h"
#include "core/protocol/wire_bytes.h"

inline constexpr int SVDA_WIRE_NOMEM = -1;  // a new descriptor could not be made
inline constexpr int SVDA_WIRE_BAD = -2;    // the body is short or malformed: answer with an error
// A request descriptor's row capacity is a u16: no statement of any layout asks for more rows.
inline constexpr int32_t SVDA_WIRE_ROWS_MAX = 65535;

// Reads a request descriptor. With *descriptor null a new one is made (in the current layout);
// with a descriptor given (one just described) the request overlays its columns: type and width
// always (a text over a described character column no wider than the column's length and its NUL),
// class, direction and SQL length where the request gives them. Returns the row capacity
// (0: none; exactly 2 bytes consumed and the descriptor untouched), SVDA_WIRE_NOMEM, or
// SVDA_WIRE_BAD for a body that ends early, more columns than the given descriptor has, a text
// width of 0, or a given descriptor that already has buffers. On SVDA_WIRE_BAD a descriptor made
// here is destroyed again; a given one may be partly overlaid.
int decode_descriptor(le_reader& in, SVDA*& descriptor);
// Writes the reply descriptor (of no descriptor: a zero count); false when it does not fit.
bool encode_descriptor(const SVDA* descriptor, wire_writer& out);
// 2 plus, per column, the name length plus 9.
size_t descriptor_encoded_size(const SVDA* descriptor);

// Reads one parameter or filter row into row `row` of the buffers: 0, or SVDA_WIRE_BAD for a
// row outside the capacity, an entry without buffers, a flag above 3, or a body that ends before
// the row does. A text longer than width - 1 is cut; the cursor still moves past all of it. When
// the cut drops more than blanks and too_long is given, it receives the first such column's index
// (it is left alone otherwise), so a caller that must not store a cut value can refuse the row.
int decode_row(SVDA* descriptor, le_reader& in, int32_t row, int32_t* too_long = nullptr);
// Reads one name per column (cut to the layout's name length): 0, or SVDA_WIRE_BAD.
int decode_column_names(SVDA* descriptor, le_reader& in);

// Writes rows 0 to n-1: true, or false (nothing usable written) when n is above the capacity, an
// entry that must send a value has no data buffer, or the rows do not fit. A value never takes
// more than its column's width, so the rows never take more than rows_encoded_size.
bool encode_rows(wire_writer& out, const SVDA* descriptor, int32_t n);
// The output-parameter rows of a procedure call: the same form.
bool encode_output_rows(wire_writer& out, const SVDA* descriptor, int32_t n);
// n * (sum of the column widths + column count): the most encode_rows writes.
uint64_t rows_encoded_size(const SVDA* descriptor, int32_t n);
