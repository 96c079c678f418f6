// The catalogue table SYSTEM_TABLE of a database directory ("sys_file.cdb" with its tag in
// "sys_file.mdx"): one row per table (TNAME, its data file, its open flag in UNIQFLAG, its ring
// text in INDX_EXP) and one per index (INAME, tag, key columns, unique flag, key expression).
// Its layout, creation and opening, the searches for a table's rows, and the writing of a row.
// (The engine's message texts are engine_texts.h.)
#pragma once

#include <string>
#include <vector>

struct db_context;
struct open_table;

inline constexpr char SYSTEM_TABLE_NAME[] = "SYSTEM_TABLE";
inline constexpr char SYSTEM_DATA_FILE[] = "sys_file.cdb";
inline constexpr char SYSTEM_INDEX_FILE[] = "sys_file.mdx";
inline constexpr char SYSTEM_INDEX_NAME[] = "SYSTEM_TABLE_INDEX";
inline constexpr char SYSTEM_TAG[] = "SYSTEM_TAB";
inline constexpr char SERIAL_TABLE_NAME[] = "SERIAL_TABLE";

// Catalogue field widths.
inline constexpr int CAT_TNAME_WIDTH = 32;
inline constexpr int CAT_TFILE_WIDTH = 12;
inline constexpr int CAT_INAME_WIDTH = 32;
inline constexpr int CAT_IFILE_WIDTH = 12;
inline constexpr int CAT_INDX_COL_WIDTH = 80;
inline constexpr int CAT_INDX_EXP_WIDTH = 255;

// Field names.
inline constexpr char CAT_TNAME[] = "TNAME";
inline constexpr char CAT_TFILE[] = "TFILE";
inline constexpr char CAT_INAME[] = "INAME";
inline constexpr char CAT_IFILE[] = "IFILE";
inline constexpr char CAT_INDX_COL[] = "INDX_COL";
inline constexpr char CAT_UNIQFLAG[] = "UNIQFLAG";
inline constexpr char CAT_INDX_EXP[] = "INDX_EXP";

// Makes the catalogue's two files in the directory, with its own two rows; nothing is left behind
// when that fails. 0, or -1 with the library failure latched.
int create_system_table(const std::string& dir);
// Opens the context's catalogue as its system table (created first when missing and allowed).
// Null with the code set.
open_table* open_system_files(db_context* ctx, bool create_allowed);

// The field's text of the current record (whole width); with its trailing blanks removed.
std::string catalogue_field(open_table* system, const char* field);
std::string catalogue_field_trimmed(open_table* system, const char* field);
// The live rows of a table, in tag order: record numbers.
std::vector<long> catalogue_rows(db_context* ctx, const std::string& name);
// Whether the current record is a table row (no index name).
bool catalogue_row_is_table(open_table* system);
// Writes the table row's open flag and, when given, its ring text, in the open catalogue (the
// database reopens a closed one first, engine_database.cc, so that a table's close is never lost
// from its row). 0 (also when there is no context or no such row), or -1 when the row could not be
// written (a library failure latched).
int catalogue_write_table_row(db_context* ctx, const std::string& name, const char* flag, const std::string* ring);

// Searches (0 found, 100 not found, -1103 bad argument); the row found is the system table's
// remembered record.
int find_table_row(db_context* ctx, const std::string& name);
int find_index_row(db_context* ctx, const std::string& name, const char* index_name);
int next_index_row(db_context* ctx, const std::string& name);
int find_index_by_name(db_context* ctx, const std::string& index_name, std::string* table_name);
// The field's text cut at its first blank.
std::string catalogue_word(open_table* system, const char* field);
// Writes the current catalogue record back, flushes and unlocks; 0 or -1 (library error latched).
int catalogue_write_current(open_table* system);
// Releases the catalogue's locks.
void catalogue_unlock(db_context* ctx);

// A data file name stored in a catalogue row: a bare file name of the directory (no separator,
// not "." or ".."), so that no row can reach outside the database directory.
bool catalogue_file_name_ok(const std::string& name);

// "MAXREC max cur" padded with blanks to 255.
std::string ring_text(unsigned long max, unsigned long cur);
// Reads the two numbers of a ring text; false (both 0) when the text is no ring text.
bool parse_ring_text(const std::string& text, unsigned long* max, unsigned long* cur);

// The record number of a table's catalogue row, or -1.
long table_row_record(db_context* ctx, const std::string& name);
// A table whose catalogue or serial role forbids client changes (UPDATE, DELETE, PURGE, PACK).
bool table_is_catalogue(const open_table* table);
// Whether the name is one of the engine's own catalogue tables.
bool is_catalogue_name(const std::string& name);
