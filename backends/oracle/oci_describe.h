// The describe helpers the serial numbers and the unique-index lookup share with the describes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backends/oracle/oci_backend.h"

inline constexpr size_t OCI_IDENTIFIER_MAX = 30;  // a table's or owner's name

// odescr of one select-list item (name_length: the buffer's room on entry, the name's length
// after); the cursor's return code, also sv_last_error (1007 past the last item).
int sv_describe_item(cda_def* cda, int position, int32_t* size, int16_t* type, char* name, int32_t* name_length);
// The entry's value type, width, SQL class and length, Oracle type and name from Oracle's
// internal type and size.
void sv_describe_fill(const SVDA* d, svda_var& v, int16_t type, int32_t size, const char* name, int32_t length);
// The result columns of a select statement: a new descriptor without buffers, or null (reported
// with function).
SVDA* sv_describe_text(SVSESS* session, const char* text, int function);
SVDA* sv_describe_select(SVSESS* session, char* text);
// Oracle's identifier: a letter, then letters, digits, '_', '$' and '#'; at most max characters.
bool oci_identifier_ok(std::string_view name, size_t max = OCI_IDENTIFIER_MAX);
// A table name that may enter SQL text: an identifier, or OWNER.TABLE of two.
bool oci_table_name_ok(const char* table);
// The call's parameters and outputs from the procedure's description; 0, or -1 (sv_last_error 0
// when the description does not match the markers: no descriptors and no error).
int sv_describe_proc(SVSESS* session, const char* text, SVDA** params, SVDA** results);
void sv_split_by_direction(SVDA* destination, const SVDA* source, int16_t direction);
