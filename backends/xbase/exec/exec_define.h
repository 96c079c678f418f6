// Table and index definition of the dBASE engine: CREATE TABLE, DROP TABLE, CREATE [UNIQUE] INDEX
// and DROP INDEX, which keep the data files, the one ".mdx" per table and the catalogue rows in
// step; the rebuild of a table's index file from its catalogue rows, and the refusal of client
// changes to the catalogue tables. The names and key texts they choose are exec_define_names.h's.
#pragma once

#include <string>
#include <vector>

#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/exec/exec_cursor.h"
#include "core/backend/svda.h"
#include "platform/xbase/xbase.h"

// Executors of the definition kinds (264 to 268) on a prepared cursor state, as the executor
// table reaches them (they take no parameters): 0, or -1 with the code in sv_last_error. CREATE
// TABLE runs on a state without a table; the others on the table that prepare attached (for DROP
// INDEX the table that owns the index).
int exec_create_table(db_context* ctx, cursor_state& c, const SVDA* params);
int exec_create_index(db_context* ctx, cursor_state& c, const SVDA* params);  // 268: unique
int exec_drop_table(db_context* ctx, cursor_state& c, const SVDA* params);
int exec_drop_index(db_context* ctx, cursor_state& c, const SVDA* params);

// What a client's statement changes: rows in place (UPDATE, DELETE), or the table's set of
// records (INSERT, LOG, PURGE, PACK, MAXR).
enum class client_change { rows, records };
// Called before a client's statement changes a table: 0 when it may, else -1 with -1202 and a
// text that names the table as the engine's own. SYSTEM_TABLE takes no change (its rows name
// the tables' files); SERIAL_TABLE takes UPDATE and DELETE (a deleted key reads as missing and
// a new set-up recalls it), while its records come and go only through the serial requests.
int table_accepts_client_writes(const open_table* table, client_change change);
// The refusal of a change to a catalogue table by name: -1202 with its text. -1.
int refuse_catalogue_change(const std::string& table);

// Most indexes one table may have (key columns: MAX_KEY_COLUMNS).
inline constexpr int MAX_TABLE_INDEXES = 9;

// One index row of the catalogue, in catalogue order.
struct catalogue_index_entry {
  long record = 0;
  std::string name;        // INAME
  std::string tag;         // IFILE
  std::string columns;     // INDX_COL
  std::string expression;  // INDX_EXP up to its first blank
  bool unique = false;     // UNIQFLAG
};
// The live index rows of a table (the system table must be open); the catalogue's locks are
// released.
std::vector<catalogue_index_entry> catalogue_index_rows(db_context* ctx, const std::string& table);
// The tag list of a table's index file from its catalogue rows: for each row its tag, key
// expression, no filter, ascending, unique (E4UNIQUE) when the row says so.
std::vector<XbaseTagDef> tag_list_from_catalogue(db_context* ctx, const std::string& table);

// The data file and ".mdx" names of a table from its table row: 0, or -1 with -1207 (no row)
// or -1203 (a file name that is not a bare name of the directory).
int table_file_names(db_context* ctx, const std::string& table, std::string* data_file,
                     std::string* index_file);

// Rebuilds the table's index file from its catalogue rows (the ring's wrap and any repair): the
// table is closed (reason 3) and the file written anew, replacing the old one only once
// complete. 0, or -1 with the code set.
int rebuild_index_file(db_context* ctx, open_table* table, const std::string& name);
