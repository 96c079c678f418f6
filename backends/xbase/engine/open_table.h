// The records of the dBASE engine's open tables: the database context of a directory, each open
// table with its columns and indexes, and the link through which a cursor holds its table; and
// the opening and closing of a table's files. The contexts' and tables' upkeep is
// engine_database.h's, the catalogue's rows catalogue_table.h's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/xbase/xbase.h"

struct db_context;
struct table_link;
struct xb_session;

inline constexpr char TABLE_TAG_USER[] = "HSTABLE";
inline constexpr char TABLE_TAG_SYSTEM[] = "SYSTEM";
inline constexpr char TABLE_TAG_SERIAL[] = "SERIAL";

// Reasons a cursor lost its table.
enum table_close_reason : int16_t {
  CLOSE_NONE = 0,
  CLOSE_EVICTED = 1,
  CLOSE_PACKED = 2,      // PACK or PURGE: the cursor's next fetch is refused until re-executed
  CLOSE_DEFINITION = 3,  // a definition statement, or the periodic close
};

inline constexpr int MAX_KEY_COLUMNS = 9;

// One column of an open table, in field order.
struct column_row {
  std::string name;      // up to 11 characters
  int16_t sql_type = 0;  // 380..385, or -1 for a field type the engine does not map
  char type = 0;         // xBase field type: C, D, F, N or L
  int width = 0;
  int decimals = 0;
  XbaseField* field = nullptr;
};

// The column row of a field of an open data file.
column_row column_row_of(XbaseField* field);
// The SQL type of a column by its field (describe); -1 for a field the engine does not map.
int16_t field_sql_type(char type, int width, int decimals);

struct index_row {
  std::string name;          // up to 32
  std::string tag;           // up to 10
  std::string file;          // the ".mdx" name
  std::vector<int> columns;  // column numbers (0-based) in key order, at most MAX_KEY_COLUMNS
  XbaseIndex* index = nullptr;
  char key_type = 0;
};

struct open_table {
  char tag[8] = {};
  std::string name;        // up to 32
  std::string data_file;   // up to 12
  long remembered = -1;    // the record the last catalogue search stopped on
  unsigned long ring_max = 0;
  unsigned long ring_cur = 0;
  unsigned long ring_saved = 0;  // the current record as the catalogue row last received it
  XbaseData* data = nullptr;
  std::vector<column_row> columns;
  std::vector<index_row> indexes;
  int slot = -1;
  std::vector<table_link*> cursors;
  db_context* context = nullptr;
  uint64_t opening = 0;  // the number of this opening, unique in the process, never 0

  bool tagged(const char* t) const;
  void set_tag(const char* t);
};

// The opening number of a table, 0 for none: what the error state names it by.
inline uint64_t opening_of(const open_table* t) { return t ? t->opening : 0; }

// What the engine keeps of a cursor: its table, which the engine may close under it (eviction,
// PACK, definitions, the periodic close) and reopens by name at the cursor's next use. The
// statement layer's cursor state is built on it.
struct table_link {
  std::string table_name;  // the statement's table, for reopening
  open_table* table = nullptr;
  int16_t reason_closed = CLOSE_NONE;
  int16_t index = -1;      // the index the cursor walks (its place in the table's indexes)
};

struct db_context {
  char tag[8] = {};
  std::string directory;      // the directory's real path
  open_table* system = nullptr;
  open_table* serial = nullptr;
  std::vector<open_table*> tables;  // newest first
  std::vector<xb_session*> users;  // its sessions, newest first
};

// The path of a file of the context's directory; std::bad_alloc when memory refuses it.
std::string database_path(const db_context* ctx, const std::string& file);
// The ".mdx" name of a data file name: everything from its first "." replaced.
std::string index_file_name(const std::string& data_file);
// Opens a data file as an open table (-1203 missing, -1202 not readable and writable).
open_table* open_data_file(const std::string& path);
// Opens the table's ".mdx" (-1204 missing, -1202 not readable and writable, -1210 no tag).
int open_index_file(const std::string& path, open_table* table);
// Unlocks and closes the table's data file when it is open: 0, or the library's code when the
// unlock failed (the close follows either way).
int close_data_file(open_table* table);
