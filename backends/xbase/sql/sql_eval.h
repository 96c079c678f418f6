// Evaluation of a WHERE postfix list on the current record of a table.
#pragma once

#include <vector>

#include "backends/xbase/sql/sql_values.h"
#include "backends/xbase/sql/sql_where.h"

struct SVDA;

// The value the list leaves on the current record: non-zero when the record matches; 1 for an
// empty list. Failures are reported only through sv_last_error (-1101, -1102, -1215), which
// callers test after the call. Each predicate's column token carries its column's index and each
// `?` value its parameter entry.
// `?` values are read at parameter row param_row.
int eval_where(const where_list& list, const std::vector<column_row>& columns, const SVDA* params,
               int32_t param_row);

// The tests of the relational operators on field_compare; each returns the value to push.
int pred_lt(const column_row& c, const sql_value& v);
int pred_le(const column_row& c, const sql_value& v);
int pred_ne(const column_row& c, const sql_value& v);
int pred_eq(const column_row& c, const sql_value& v);
int pred_gt(const column_row& c, const sql_value& v);
int pred_ge(const column_row& c, const sql_value& v);
int pred_is_null(const column_row& c, const sql_value& v);
int pred_is_not_null(const column_row& c, const sql_value& v);
