// "log " and "register " statements and the push of logged rows: a link record per alias and
// table holds the two lists of statements; each pair of a "log " and a "register " statement on
// one link has a column map (which parameter of the "log " statement feeds which result column
// of the "register " statement, and which filter column tests it). After each execution of a
// "log " statement the rows that pass a registered statement's filter are sent, unasked, to that
// statement's client.
//
// Push message (status HS_REGST, message id 0, no reply head), sent to the registered session's
// client task and client mailbox:
//   u32 client value   the opaque token from the "register " statement's PREP request
//   u32 handle         the "register " statement's handle
//   u16 row count
//   rows               in the row form of the statement's result descriptor
// Rows that do not fit one message (60000 bytes) go in further messages of the same form, each
// whole in itself; only a single row larger than a message is sent in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/backend/svda.h"
#include "core/sessions/session_records.h"
#include "core/sessions/statements.h"

inline constexpr size_t PUSH_HEAD_BYTES = 10;   // client value, handle, row count
inline constexpr size_t PUSH_TABLE_MAX = 32;    // characters of a link's table name

struct push_entry {
  int16_t filter;  // filter column, -1 when the filter has no column of that name
  int16_t result;  // result column of the "register " statement
  int16_t param;   // parameter column of the "log " statement
};

// One per pair of a "log " and a "register " statement; hangs on the "log " statement.
struct push_map {
  HSPREP* reg;
  push_map* next;
  std::vector<push_entry> entries;  // in result-column order
};

// One per alias and table; lives until links_free_all.
struct push_link {
  char table[PUSH_TABLE_MAX + 1];
  DBALIAS* alias;
  char alias_name[ALIAS_NAME_MAX + 1];  // tells links apart where sessions carry no alias record
  HSPREP* logs;       // "log " statements, chained through HSPREP::link_next
  HSPREP* registers;  // "register " statements, likewise
  push_link* next;
};

// For a new "log " (kind 1) or "register " (kind 2) statement just prepared: names the columns of
// its parameter (kind 1) or result (kind 2) descriptor from the request's unrewritten text, joins
// the statement to its link and builds the column maps (a "register " statement keeps the
// request's client value). 0 at once for other statements and for one already linked; -1 when
// out of memory (the prepare handler answers status 4).
int link_statement(const prepare_request& request, HSPREP* statement);
// The link of the session's alias and that table (upper case), created when missing; nullptr
// when out of memory.
push_link* link_find_or_new(const char* table, const HSOPEN* session);
// Maps between the link's newest statement of the kind and every statement of the other kind.
int build_column_maps(push_link* link, uint32_t client_value, int kind);
// The entries {-1, j, i} for each result column j whose name a parameter column i also has.
size_t column_map_fill(const SVDA* log_params, const SVDA* reg_results, std::vector<push_entry>& entries);
// The column of that exact name, or -1.
int name_index(const SVDA* descriptor, const char* name);
// Sets each entry's filter column by name (-1 where the filter has none).
void filter_map_update(const SVDA* filter, const SVDA* reg_results, push_map* map);
// After a FLTR set or cleared the filter: every map that refers to the statement takes its
// filter columns again.
void link_filters_changed(HSPREP* reg);
// Takes a "log " or "register " statement out of its link and frees the maps that belong to it.
void link_unlink_statement(HSPREP* statement);
// Frees every link record (shutdown).
void links_free_all();
// The first link of the process-wide list (newest first).
push_link* link_list();
