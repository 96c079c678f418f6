// The describe helpers: the table names that may enter the server's texts, the select lists of
// a statement and the entries of the result columns DB-Library reports.
#pragma once

#include <string>

#include "backends/sybase/tds_backend.h"

// A table name from a request may enter the server's texts: an identifier, with an owner before a
// '.' or without, of at most 100 characters.
bool tds_table_name_ok(const char* name);
// The select lists of each UNION part up to the end of its FROM list, each with " WHERE 1=2 ";
// the text itself when a part has no FROM list.
std::string tds_select_lists(const char* text);
// Each result column's entry from its server type, length and name as DB-Library reports them;
// 0, or -1 reported with the function and the text.
int sv_describe_columns(tds_session* s, int function, SVDA* d, const std::string& text);
