// The dBASE engine's database contexts and open tables: one context per database directory,
// shared by the sessions that name it, with its catalogue table open (catalogue_table.h); user
// tables opened from their catalogue rows and kept open while statements use them; file slots that
// bound the number of open files, with least-recently-used eviction and a periodic close; and the
// table links through which cursors reach their table. The records are open_table.h's.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "backends/xbase/engine/open_table.h"

struct xb_session;

// ---- Contexts ----------------------------------------------------------------------------------
// The context of the directory (by its real path), made on first use with its catalogue created
// when missing; the session goes to the head of its list. Null with the code set (-1205 when the
// text names no directory).
db_context* attach_database(xb_session* session, const char* directory);
// Takes the session out of its context; the last one closes the context with all its tables.
void detach_database(xb_session* session);
// Every context still open, newest first (tests).
const std::list<std::unique_ptr<db_context>>& database_contexts();

// ---- Tables ------------------------------------------------------------------------------------
// The context's SYSTEM_TABLE, opened when not open (created only when allowed); null with the
// code set.
open_table* open_system_table(db_context* ctx, bool create_allowed);
// The open table of the name, opened from its catalogue row when absent; the cursor's link (when
// given) is attached. Null when the table cannot be opened; no code is set when it has no row.
open_table* find_table(table_link* cursor, db_context* ctx, const std::string& name);
// Closes the table for the reason: its cursors lose it and reopen it at their next use.
void close_table(db_context* caller, open_table* table, table_close_reason reason);
// Frees the table once no cursor uses it (writing its ring text to the catalogue).
void release_table(db_context* ctx, open_table* table);
// Before every executor and fetch: the periodic close, the reopen of a closed table, the tag of
// the chosen index, the slot's last use. 0, or -1 with the code set.
int activate_cursor(db_context* ctx, table_link* cursor);
// Detaches the cursor from its table (released when no other cursor holds it); the link is zeroed.
void release_table_link(db_context* ctx, table_link* cursor);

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

// The open table the error state names (xb_errors.last_table), or null when it names none or
// that table has been closed since.
open_table* last_table_open();
// A library report as a client may read it: each path in it becomes the name of the table whose
// file it is (last_table_open's), else the file's own name; the server's directories stay unnamed.
std::string library_text_for_reply(const std::string& text);
// Closes the data file and frees the record; marks its catalogue row closed (flag "F").
void free_open_table(open_table* table);

// ---- File slots and the periodic close --------------------------------------------------------
// A slot for the files (engine_slots.h), the least recently used table closed (its cursors keep
// their links) while the free files are too few: its number, or -1 when no table can give way.
int alloc_file_slot(db_context* caller, int files);
// Closes the tables other than the catalogues whose slots were taken more than 900 seconds ago.
void close_stale_tables(int64_t now);
// Whether the context holds no table but its catalogue (and its serial table).
bool context_catalogue_only(const db_context* ctx);
// The periodic close of open tables: off until the back-end starts (the task has registered),
// then checked at each cursor activation, so that it waits for the next statement. Switched on or
// off, the next check only records the time.
void engine_periodic_close(bool on);
// When on: the first check records the time; a later one more than 900 seconds after the recorded
// time closes the tables that have held their files that long, and records the time again.
void engine_periodic_close_check();
