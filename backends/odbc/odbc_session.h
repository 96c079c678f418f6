// DSN_ARCV's sessions (sv_open, sv_close, sv_server_kind, sv_shutdown, sv_commit and sv_rollback
// of core/backend/backend.h) on the data-source connections they share.
#pragma once

#include <string>
#include <string_view>

#include "backends/odbc/odbc_backend.h"

// The connection string (text) is the caller's: it may hold a password, so no record keeps it.
// 0 when the connection is connected and probed, else -1 with the failure reported.
int odbc_connect(odbc_session* s, odbc_connection* c, std::string_view text);
// A new connection record in the module's list, connected and probed when that worked; null when
// no record could be made.
odbc_connection* odbc_new_connection(odbc_session* s, std::string_view text);
// A connection of its own for a READER session on a single-thread-select source: a copy of what
// the probe learnt on a new ODBC connection.
odbc_connection* odbc_clone_connection(odbc_session* s, const odbc_connection* from, std::string_view text);
// The connection for the session: shared by string, cloned for a READER on a single-thread-select
// source, or new. Null when it could not be connected and probed.
odbc_connection* odbc_find_connection(odbc_session* s, std::string_view text, const std::string& session_name);
