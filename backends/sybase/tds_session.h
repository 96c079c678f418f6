// TDS_ARCV's sessions: DB-Library's start, the server's response wait and the host and
// environment fields that name a session's procedures.
#pragma once

#include "backends/sybase/tds_backend.h"

// DB-Library's start, once per process; 0 or -1.
int sv_dblib_start();
// The server's response wait (-W), in seconds.
void tds_set_response_wait(int seconds);
// The host field from the server's host name: cut at the first '.', '-' as '_', '$'-padded or cut to
// 10 characters; the environment field from the variable's value, '$'-padded or cut to 8.
void tds_host_field(const char* host_name, char out[TDS_HOST_FIELD + 1]);
void sv_env_name(const char* value, char out[TDS_ENV_FIELD + 1]);
// The server's name for the client's host ("select host_name()") into the session's host field;
// 0, or -1 reported.
int sv_host_name(tds_session* s);
