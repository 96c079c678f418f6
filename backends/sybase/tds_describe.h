// Describes of tables and statements (the contract's sv_describe and sv_describe_sql,
// core/backend/backend.h) and their helpers: the table names that may enter the server's texts,
// the select lists of a statement, and the entries of the columns DB-Library reports.
#pragma once

#include <cstdint>
#include <string>

#include "backends/sybase/tds_backend.h"

// How the server type of a column reached the entry.
enum class tds_type_source { result_column, index_key };
// Fills an entry's value type, class and width from its server type (its SQL length set before);
// false for a type without descriptor form. A date result column without name (computed) comes
// as text; a bit is a digital value among result columns, an analog one among index keys.
bool tds_entry_from_type(svda_var& v, int32_t type, bool named, tds_type_source source);

// A table name from a request may enter the server's texts: an identifier, with an owner before a
// '.' or without, of at most 100 characters.
bool tds_table_name_ok(const char* name);
// The select lists of each UNION part up to the end of its FROM list, each with " WHERE 1=2 ";
// the text itself when a part has no FROM list.
std::string sv_select_lists(const char* text);
// The column descriptions of a select that returns no rows; a new descriptor, or null (reported
// with the function and the text).
SVDA* sv_describe_statement(tds_session* s, const std::string& text, int function);
// The statement only parsed by the server, its markers as quoted texts; 0 or -1.
int sv_parse_only(tds_session* s, const char* text);
// A plain statement's parameters through the core's describe-by-select builder, and a select's
// result columns through its select lists; 0 or -1.
int sv_describe_params(tds_session* s, const char* text, SVDA** params, SVDA** results);
// A call's parameters, only named: RETURN_VALUE for a return marker, Var2, Var3, ... for the rest.
// 0, or -1 when memory is refused.
int sv_describe_proc(const char* text, SVDA** params);
// Each result column's entry from its server type, length and name as DB-Library reports them;
// 0, or -1 reported with the function and the text.
int sv_describe_columns(tds_session* s, int function, SVDA* d, const std::string& text);
// What a describe that memory refused leaves: nothing pending on the session's connection (session
// may be null); null.
SVDA* tds_describe_refused(tds_session* s);
