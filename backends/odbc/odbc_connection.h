// The data-source connection's own statement, psqlODBC's reading in pieces, and the product's name.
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
