// Oracle sessions on logins shared by login text: the login text of the connect parameters, the
// login a new session joins or makes, and the count of open logins.
#pragma once

#include <cstddef>

#include "backends/oracle/oci_backend.h"

// The login text of the connect parameters: user "/" password, then "@" and the connect string
// ('@' only when the string holds none). False when it does not fit 255 characters.
bool oci_login_text(const connect_params& params, char* out, size_t size);
sv_login* sv_login_attach(oracle_session* session, const char* text);
sv_login* sv_login_create(oracle_session* session, const char* text);
// Logins now open (tests).
size_t oci_login_count();
