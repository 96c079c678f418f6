// What differs between the programs' back-ends, as data: the descriptor record's limits and
// indicator width, the width of the last error code and the size of a cursor record. Each
// back-end defines its sv_layout (sv_backend_layout, declared in core/backend/backend.h); it is the
// layout in use from the start, and there is no other default: a program always runs with the
// layout of the back-end it links. Tests switch layouts with sv_layout_use.
#pragma once

#include <cstddef>
#include <cstdint>

struct SVSESS;

struct sv_layout {
  const char* program;        // "XBS_ARCV", ...: for traces
  uint16_t name_max;          // characters of a column name: 11, 128, 31 or 30
  uint8_t count_bytes;        // row capacity and row count: 4 (32-bit) or 2 (16-bit)
  uint8_t indicator_bytes;    // one indicator per row: 2 (i16), 4 (i32) or 8 (ODBC's SQLLEN)
  uint8_t error_bytes;        // sv_last_error: 4 (i32) or 2 (i16)
  bool zalloc_sets_error;     // a refused zalloc sets sv_last_error to -1100
  bool serves_maxrec;         // sv_set_maxrec does something (the dBASE engine only)
  size_t cursor_record_size;  // bytes of the back-end's full cursor record (SVSTMT and its fields)

  // --- How the core's start-up, alias and request functions differ for this back-end ---------
  // Bytes of the alias row's text field (the database directory, a connection string, ...): 256,
  // or 260 for a connection string; the row is 48 bytes longer.
  uint16_t alias_text_bytes = 256;
  // The alias row's text is a data-source connection string: sv_open gets no login, the alias
  // name as the database text (an OPEN request's session name in its place) and the row's text as
  // its target.
  bool connects_by_string = false;
  // Enabling an alias closes each of its sessions (as a disable does) before re-opening it.
  bool reenable_closes_sessions = false;
  // FNC_HS_MAXR is answered at once with HSNOTSUPPORTED.
  bool refuses_maxr = false;
  // The name of the "vidud.ini" section of a new back-end session (the data source's product)
  // into buffer; null or an empty name: the section is named by the task.
  const char* (*settings_section)(SVSESS* session, char* buffer, size_t size) = nullptr;
};

// The largest name any layout holds, plus its NUL: the size of svda_var::name.
inline constexpr size_t SVDA_NAME_CAP = 129;

void sv_layout_use(const sv_layout* layout);  // nullptr: back to the back-end's own
const sv_layout& sv_layout_current();

// Rows a descriptor of this layout can count.
int32_t sv_layout_max_rows(const sv_layout& layout);
