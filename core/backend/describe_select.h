// The describe-by-select builder of the client-server back-ends: their databases describe the
// columns of a query but not the parameters of a statement, so for a statement with '?' markers
// it writes "SELECT <one item per marker> FROM <tables> WHERE 1=2", whose result columns stand
// for the parameters. An item is the column the marker is compared with or assigned to,
// 'NULLTYPE' when that cannot be told, or 0.0 for a marker in arithmetic on a number.
//
// The builder works on its own copy of the statement and every step moves forwards, so no text
// changes the caller's statement or keeps it from returning.
#pragma once

#include <cstdint>

#include "core/backend/backend.h"
#include "core/backend/svda.h"

inline constexpr char DESCRIBE_NULLTYPE[] = "'NULLTYPE'";
inline constexpr char DESCRIBE_NUMBER[] = "0.0";

// The describe query for an INSERT, "log ", UPDATE, DELETE, PURGE or SELECT statement with
// markers, in text-buffer slot TEXT_SLOT_DESCRIBE_QUERY (core/backend/text_slots.h); nullptr for a statement without markers, of another kind, or
// whose markers give no item, and when memory ran out (sv_memory_refused has run). connection
// serves an INSERT without a column list, whose table is described for its column names.
const char* build_describe_select(SVSESS* connection, const char* statement);

// Sets every column's direction; with the query that was described, names the columns that stand
// for placeholder items "Var<n>" (n counted from 1) with class and SQL length 0, a 'NULLTYPE'
// column's width cut to 80.
void name_describe_columns(const char* query, SVDA* results, int16_t direction);
