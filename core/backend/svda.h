// The descriptor of a statement's parameters (PARAMSDA) or result columns (RESULTDA): a header
// and one svda_var entry per column in a single heap block, with the row buffers through which
// values travel between the protocol and the back-end.
//
// One record serves every program: what differs (name length, count width, indicator width) is
// the sv_layout that the descriptor was made with, kept in its header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/backend/backend_layout.h"
#include "core/backend/zalloc.h"
#include "lib/hs_names.h"

// Value types: the kernel's tag types.
inline constexpr uint16_t SVDA_DIGITAL = 0;
inline constexpr uint16_t SVDA_ANALOG = 1;
inline constexpr uint16_t SVDA_FLOAT = 2;
inline constexpr uint16_t SVDA_MESSAGE = 3;  // text; its width includes the NUL
inline constexpr uint16_t SVDA_LONG_ANALOG = 4;

// SQL classes (low byte of the class word).
inline constexpr int16_t SVDA_CLASS_UNKNOWN = 0;
inline constexpr int16_t SVDA_CLASS_CHARACTER = 50;
inline constexpr int16_t SVDA_CLASS_NUMBER = 51;
inline constexpr int16_t SVDA_CLASS_DATE = 52;

// Directions.
inline constexpr int16_t SVDA_DIR_UNKNOWN = 0;
inline constexpr int16_t SVDA_DIR_OUTPUT = 1;
inline constexpr int16_t SVDA_DIR_INPUT = 2;
inline constexpr int16_t SVDA_DIR_INOUT = 3;

inline constexpr int32_t SVDA_MAX_COLUMNS = 32767;  // the column count is an i16 in every layout

struct svda_var {
  uint16_t type;       // value type, SVDA_DIGITAL ...
  uint16_t width;      // bytes of one value in the data buffer
  int16_t sql_class;   // low byte SQL class; high byte only in describe replies to SQL clients
  uint16_t sql_len;    // the column's length in the database
  int16_t direction;   // SVDA_DIR_...
  int16_t nullable;    // not 0 when the column accepts NULL
  // The back-end's own per-entry values: svda_new zeroes them and svda_clone copies them;
  // nothing else sets or reads them.
  int32_t word[2];
  uint8_t* data;       // row r at r * width
  uint8_t* conv;       // the back-end's conversion buffer, sized and laid out by it, or null
  void* ind;           // one indicator per row (layout's width): -1 NULL, 0 value, >0 cut text
  char name[SVDA_NAME_CAP];  // at most the layout's name_max characters
};

struct SVDA {
  const sv_layout* layout;
  int32_t count;     // entries
  int32_t capacity;  // rows the buffers have room for
  int32_t rows;      // rows the buffers hold
  svda_var* var;     // the entries, in the same block right after the header
};

// A zeroed descriptor with count entries in the current layout (or the given one); nullptr when
// out of memory or count is outside 0 to SVDA_MAX_COLUMNS.
SVDA* svda_new(int32_t count);
SVDA* svda_new_in(const sv_layout& layout, int32_t count);

// Heap buffers for rows rows for every entry that lacks them; 0, or HSMEMORY with every
// buffer of the descriptor released. Growing the capacity replaces the buffers, which were too
// small for the new rows.
int svda_alloc_rows(SVDA* d, int32_t rows);
// Frees every entry's data, indicator and conversion buffers unless they lie in the row-buffer
// pool, and clears the pointers. A null descriptor is ignored; the record stays.
void svda_free_rows(SVDA* d);
// Copies one row's values onto another: its data and indicator, the buffers that svda_alloc_rows
// and sv_alloc_rows size by the capacity. 0, or -1 for a row outside the capacity. This is the
// only row move the core makes; a conversion buffer stays as the back-end left it, as the core
// knows neither its size nor its layout (one value, or one per row).
int svda_move_values(SVDA* d, int32_t to, int32_t from);
// svda_move_values and the conversion buffer too, at SQL-length stride: for a back-end whose
// conversion buffers hold one value of SQL length per row (ODBC), on its own descriptors.
int svda_copy_row(SVDA* d, int32_t to, int32_t from);
// Exchanges two rows in every buffer, the conversion buffer at SQL-length stride as svda_copy_row
// (for the same back-ends); 0, or -1 for a row outside the capacity.
int svda_swap_rows(SVDA* d, int32_t a, int32_t b);
// A new descriptor with the same layout, capacity and entries, without buffers; row count 0.
SVDA* svda_clone(const SVDA* d);
// Copies the values (data and indicators) of rows 0 to rows - 1 of one descriptor into another of
// the same entries, such as its clone, and sets its row count to rows; the conversion buffers
// stay the back-end's. 0, or -1 (nothing copied) when either has no room for the rows or the two
// differ in their entries.
int svda_copy_values(SVDA* to, const SVDA* from, int32_t rows);
// svda_free_rows and mem_free.
void svda_destroy(SVDA* d);
// Whether a parameter descriptor has columns but holds no row of their values: a statement run
// with it would run without its parameters (sv_exec refuses it as a missing argument).
inline bool svda_lacks_rows(const SVDA* params) { return params && params->count > 0 && params->rows <= 0; }

// Where the row's value stands in the entry's data buffer: values stand width bytes apart.
inline uint8_t* svda_value_at(const svda_var& v, int32_t row) { return v.data + static_cast<size_t>(row) * v.width; }
// Where the row's value stands in a conversion buffer laid out one value per row at SQL-length
// stride (the layout svda_copy_row and svda_swap_rows take).
inline uint8_t* svda_conv_at(const svda_var& v, int32_t row) { return v.conv + static_cast<size_t>(row) * v.sql_len; }

// The row's indicator (0 when the entry has no indicator array) and its setter, which holds the
// value within the layout's indicator width.
int32_t svda_ind_get(const SVDA* d, const svda_var& v, int32_t row);
void svda_ind_set(const SVDA* d, svda_var& v, int32_t row, int32_t value);
// Stores the name cut to the layout's name_max characters.
void svda_set_name(const SVDA* d, svda_var& v, std::string_view name);
// Bytes allocated per row for an entry's data buffer: the larger of width and SQL length, plus 1
// (values stand width bytes apart; the rest is room a back-end may use for conversions).
size_t svda_row_bytes(const svda_var& v);

// Owns a descriptor for code that holds one on the stack.
struct svda_deleter {
  void operator()(SVDA* d) const { svda_destroy(d); }
};
using svda_ptr = std::unique_ptr<SVDA, svda_deleter>;
