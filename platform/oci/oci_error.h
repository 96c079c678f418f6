// Oracle error numbers for what PostgreSQL answers (SQLSTATEs and connection failures) and the
// Oracle message texts that oerhms gives.
#pragma once

#include <string>
#include <string_view>

// The Oracle number of a SQLSTATE; `block` is set for the statement of a PL/SQL call.
int oci_error_from_sqlstate(std::string_view sqlstate, bool block);

// The Oracle number of a failed connection attempt, from libpq's message.
int oci_error_from_connect(std::string_view message);

// Oracle's own text of a number (either sign); a general text for numbers without one.
const char* oci_error_text(int code);
