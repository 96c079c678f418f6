// The data-source connection's own statement, psqlODBC's reading in pieces, the product's name and
// the options every statement gets.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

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

// The statement options every statement gets: keyset cursors when asked (-F 1), the query timeout
// (-O).
void odbc_set_statement_options(SQLHSTMT stmt);
