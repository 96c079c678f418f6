// Where the statement handlers hand "log " and "register " statements to the row push: a new
// statement joins the link of its table, the rows a "log " statement stored (or would have
// stored, its alias being disabled) go to the registered clients, and a new filter renumbers the
// column maps. core/row_push_pending.cc holds no-op versions until the push module replaces them.
#pragma once

#include <cstdint>

#include "core/statement_handlers.h"

// For a new statement (state 0) of kind 1 or 2: names its columns from the text, attaches it to
// the link of its alias and table and builds its column maps. 0 at once for other statements;
// -1 when out of memory (the prepare handler answers status 4).
int link_statement(const prepare_request& request, HSPREP* statement);
// Pushes rows 0 to rows-1 of the "log " statement's parameter descriptor to the registered
// clients. Called before the EXEC reply is built, so it may use the reply buffer.
void push_logged_rows(HSPREP* statement, int32_t rows);
// After a FLTR set or cleared the filter of the "register " statement.
void link_filters_changed(HSPREP* statement);
