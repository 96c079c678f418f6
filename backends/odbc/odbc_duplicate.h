// The duplicate-key probe of a data source.
#pragma once

#include "backends/odbc/odbc_backend.h"

// The key of a product's section in the ini file that holds the learnt code.
inline constexpr char ODBC_DUPLICATE_KEY_NAME[] = "IllegalDuplicateKey";

// The duplicate-key test on the connection's own statement: learns the native code of a
// duplicate key (0 when the product cannot tell one from other errors) and writes it to the ini
// file's section of the product.
void odbc_probe_duplicate_key(odbc_session* session, odbc_connection* c);
