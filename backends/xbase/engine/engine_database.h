// The dBASE engine's database contexts and open tables: one context per database directory,
// shared by the sessions that name it, with its catalogue table open (catalogue_table.h); user
// tables opened from their catalogue rows and kept open while statements use them; file slots that bound the number of open files, with least-recently-used eviction
// and a periodic close; and the cursor state through which statements reach their table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/xbase/engine/catalogue_table.h"
#include "backends/xbase/exec/exec_scan.h"
#include "backends/xbase/sql/sql_values.h"
#include "core/backend/svda.h"
#include "platform/xbase/xbase.h"

struct sql_statement;
struct db_context;
struct cursor_state;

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
  std::vector<cursor_state*> cursors;
  db_context* context = nullptr;

  bool tagged(const char* t) const;
  void set_tag(const char* t);
};

// What every cursor holds besides the core's head: its statement and its table. The statement
// fields are the executors'; this module reads only the table name to reopen the table.
struct cursor_state {
  std::unique_ptr<sql_statement> statement;
  std::string table_name;  // the statement's table, for reopening
  open_table* table = nullptr;
  long rows_done = 0;
  long current = 0;
  int16_t reason_closed = CLOSE_NONE;
  int16_t direction = 0;
  int16_t index = -1;
  // The walk of the last execution, where the fetch goes on.
  table_scan scan;
  // The current parameter row: every value of the parameter descriptor is read at this row.
  int32_t param_row = 0;
  // The parameter row the walk was started with, whose values the fetch tests records against.
  int32_t walk_row = 0;
  // The statement's own descriptors, kept where the caller brought none.
  svda_ptr own_params;
  svda_ptr own_results;
  cursor_state();
  ~cursor_state();
};

struct xb_session;

struct db_context {
  char tag[8] = {};
  std::string directory;      // the directory's real path
  open_table* system = nullptr;
  open_table* serial = nullptr;
  std::vector<open_table*> tables;  // newest first
  std::vector<xb_session*> sessions;
};

// The open table that the engine last made current; the duplicate-key detail reads it.
extern open_table* last_table;

// ---- Contexts ----------------------------------------------------------------------------------
// The context of the directory (by its real path), made on first use with its catalogue created
// when missing; the session goes to the head of its list. Null with the code set (-1205 when the
// text names no directory).
db_context* attach_database(xb_session* session, const char* directory);
// Takes the session out of its context; the last one closes the context with all its tables.
void detach_database(xb_session* session);
// Every context still open (tests and the periodic close).
const std::vector<db_context*>& database_contexts();

// ---- Tables ------------------------------------------------------------------------------------
// The context's SYSTEM_TABLE, opened when not open (created only when allowed); null with the
// code set.
open_table* open_system_table(db_context* ctx, bool create_allowed);
// The open table of the name, opened from its catalogue row when absent; the cursor (when given)
// is attached. Null when the table cannot be opened; no code is set when it has no row.
open_table* find_table(cursor_state* cursor, db_context* ctx, const std::string& name);
// Closes the table for the reason: its cursors lose it and reopen it at their next use.
void close_table(db_context* caller, open_table* table, table_close_reason reason);
// Frees the table once no cursor uses it (writing its ring text to the catalogue).
void release_table(db_context* ctx, open_table* table);
// Before every executor and fetch: the periodic close, the reopen of a closed table, the tag of
// the chosen index, the slot's last use. 0, or -1 with the code set.
int activate_cursor(db_context* ctx, cursor_state* cursor);
// Frees the statement and the keys, detaches the cursor from its table; the state is zeroed.
void release_cursor_state(db_context* ctx, cursor_state* cursor);

// ---- The write-out at the end of a request -----------------------------------------------------
// A table a statement changed: its write-behind buffers and locks are kept until the write-out.
void hold_changed_table(open_table* table);
// Writes out and unlocks every held table, before the request's reply: 0, or -1 with the code of
// the first failure (also of a held table closed on the way, whose close wrote it out).
int write_out_changed_tables();
// Several requests' writes shared: while the group is open, the write-out at the end of a request is
// left to the close of the group, which writes every held table out at once (one change set each).
// The close: 0, or -1 with the code of the first failure since the group opened.
void write_group_open();
int write_group_close();
bool write_group_is_open();
// Before a table is changed inside a group: a held table that is the same file under another
// handle (another directory text naming the same directory) keeps this handle's locks out, so the
// held tables are written out first; a failure of theirs stays for the group's close.
void write_group_before_change(open_table* table);

// The path of a file of the context's directory.
std::string database_path(const db_context* ctx, const std::string& file);
// The ".mdx" name of a data file name: everything from its first "." replaced.
std::string index_file_name(const std::string& data_file);
// A library report as a client may read it: each path in it becomes the name of the table whose
// file it is (last_table's), else the file's own name; the server's directories stay unnamed.
std::string library_text_for_reply(const std::string& text);
// Opens a data file as an open table (-1203 missing, -1202 not readable and writable).
open_table* open_data_file(const std::string& path);
// Opens the table's ".mdx" (-1204 missing, -1202 not readable and writable, -1210 no tag).
int open_index_file(const std::string& path, open_table* table);
// Closes the data file and frees the record; marks its catalogue row closed (flag "F").
void free_open_table(open_table* table);

// ---- File slots --------------------------------------------------------------------------------
int alloc_file_slot(db_context* caller, int files);
void free_file_slot(int slot);
void touch_file_slot(open_table* table, int slot);
void close_stale_tables(int64_t now);
bool context_catalogue_only(const db_context* ctx);
// Files still available and the slot table size (tests).
int file_slots_available();
int file_slot_count();
// Back to no slot table (tests; every context must be closed).
void file_slots_reset();

// The library's settings record of the engine.
XbaseSettings* engine_kit();
