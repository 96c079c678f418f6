// The seam between the engine's interface and its statement work: prepare, execute, parameter
// rows, fetch and describe. The interface entries (engine_interface.cc) check arguments, clear
// the error state and record the operation; these functions do the statement work and leave
// their code in sv_last_error on failure.
#pragma once

#include <cstdint>

#include "backends/xbase/engine/engine_session.h"
#include "backends/xbase/exec/exec_cursor.h"

// Parses the cursor's text and prepares its state: statement, table (found through find_table
// with the cursor), descriptors bound and merged. 0, or -1.
int prepare_cursor(xb_session* session, xb_cursor* cursor);
// Runs the prepared statement once on the current parameter row. 0, or -1.
int db4_exec(xb_session* session, xb_cursor* cursor);
// Makes parameter row `row` current (DATE parameters turned into text). 0, or -1.
int select_param_row(xb_cursor* cursor, int32_t row);
// Fetches up to `rows` rows into the result descriptor from row 0 and converts its DATE columns:
// the number fetched, or -1.
int fetch_rows(xb_session* session, xb_cursor* cursor, int32_t rows);
// A new result descriptor of every column of the table, or null.
SVDA* describe_table(xb_session* session, const char* table);
// The statement's descriptors without executing it: 0, or the failure.
int describe_statement(xb_session* session, char* text, SVDA** params, SVDA** results);
// The select list's descriptor, or null.
SVDA* exec_describe_select(xb_session* session, char* text);
