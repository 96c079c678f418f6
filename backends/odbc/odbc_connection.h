// A data-source connection's handles: its own statement, psqlODBC's reading in pieces, the
// product's name, the driver's texts of SQLGetInfo, a failure on the connection reported, and
// the handles freed.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

#include "backends/odbc/odbc_backend.h"

// Closes, unbinds and resets the connection's own statement.
void odbc_reset_own(odbc_connection* c);
// psqlODBC reads a query's whole result into the client when it executes it unless told to read
// it through a server cursor in pieces: switches that on for the connection (its attributes
// UseDeclareFetch and Fetch); odbc_fetch_size sets the rows of one piece before a query runs, the
// row capacity of its result descriptor, so a statement holds no more than its buffers' rows.
void odbc_fetch_in_pieces(odbc_connection* c);
void odbc_fetch_size(odbc_connection* c, int32_t rows);
int odbc_dbms_name(const odbc_session* session, char* buffer, SQLSMALLINT size, SQLSMALLINT* length);
// A text answer of SQLGetInfo, its code in *rc and the last error; empty when it failed or is empty.
std::string odbc_info_text(SQLHDBC dbc, SQLUSMALLINT type, SQLRETURN* rc);
// A failed call on the connection (c may be null) reported with label, the driver's queue read of
// its environment, connection and, with with_statement, its own statement.
void odbc_report_connection(int function, const odbc_session* s, const odbc_connection* c, bool with_statement,
                            const char* label);
// Frees the own statement, disconnects and frees the connection handle; with report_failures the
// first refused call is reported with function HS_CLOS and left in the last error.
void odbc_free_connection(odbc_session* s, odbc_connection* c, bool report_failures);

// Work that stands or falls as one (the SERIAL statements) on a connection that commits each
// statement, in a transaction of its own. Beside another open result of the connection the
// transaction must not end that result: psqlODBC's server cursors outlive a commit but not a
// rollback, so the work starts from a savepoint and its failure goes back to it; the SQLite
// driver ends every open result when autocommit is switched, so the work is a savepoint's, set and
// released by statements. Elsewhere a rollback of the work, on a source whose rollback closes
// cursors, ends the other open results, and their next fetch says so. False, nothing begun, where
// the connection has no transactions or autocommit cannot be turned off: each statement then
// commits by itself.
bool odbc_work_begin(odbc_connection* c);
// Ends the work begun: committed with keep, else undone. SQL_SUCCESS, or the code of the commit
// that failed. Autocommit is on again after it.
SQLRETURN odbc_work_end(odbc_connection* c, bool keep);
// Whether a cursor other than running (null: any) has a result open through the connection.
bool odbc_others_reading(const odbc_connection* c, const odbc_cursor* running);
