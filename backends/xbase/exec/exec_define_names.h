// Names and key texts of the definition statements (exec_define.h): unique data file names, tag
// names, key expressions by column type and the column list text of an index row.
#pragma once

#include <string>
#include <vector>

#include "backends/xbase/engine/open_table.h"

// The first 8 characters of the table name with ".cdb" (".dbf" under -dbase), varied by the
// carry rule until no file of the directory has the name; empty with -1220 when every variant
// is taken.
std::string make_unique_file_name(db_context* ctx, const std::string& table);
// The tag of a new index: its name when that fits in 10 characters and is free, else the cut to
// 10 and then the cut with its tenth character replaced by '0' to '8', the first that no tag of
// `taken` holds. 0, or -1 when all are taken.
int make_tag_name(const std::vector<std::string>& taken, const std::string& index_name, std::string* tag);
// The key expression of an index over the columns (names of the table's columns, in key order):
// empty with the code set (-1216 an unknown column, -1222 too many columns or too long).
std::string build_index_expr(const open_table* table, const std::vector<std::string>& columns);
// The column list text stored in INDX_COL: empty with -1222 when it does not fit the field.
std::string join_index_columns(const std::vector<std::string>& columns);
