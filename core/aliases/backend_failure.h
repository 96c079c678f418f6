// A back-end failure as the core takes it, once, at once after the failing operation: the code
// the operation left in sv_last_error, the text sv_errmsg looks up for it, the status sv_status
// maps it to, and the database error line in the log when the back-end's rules log it. Every
// path that answers a back-end failure (the error reply, the EXEC row records, a refused or
// failed reconnection) starts here, so that the line is written once; the record is what
// alias_take_failure decides the alias's fatal state from, so that the reply, the status and
// the alias agree.
#pragma once

#include <cstdint>
#include <string>

#include "core/backend/backend.h"
#include "core/sessions/sessions.h"

struct backend_failure {
  int32_t code = 0;    // sv_last_error as the operation left it
  int32_t error = 0;   // the code for the reply: sv_last_error once sv_status has refined it
  int16_t status = 0;  // sv_status(code)
  std::string text;    // sv_errmsg(connection, code)
  std::string state_text;  // the back-end's "SQLSTATE(native)" of the failure, or empty
  bool link_lost = false;  // the back-end found its connection to the server gone
  bool login_refused = false;  // the server refused an open's login
  bool gave_up = false;        // the back-end gave the call up: its connection no longer serves
  bool open_refused = false;   // an sv_open failed (a client's OPEN, a re-open, a reconnect)
  bool login_given = false;    // ... with the login the client's OPEN gave, not the alias's own
};

// connection: the session whose operation failed, or null after a failed sv_open. function: the
// request function being served, for the log line when the back-end does not name its own.
backend_failure take_backend_failure(SVSESS* connection, int function);

// A reply head from the back-end's last error: its text for the session (none, after a failed
// sv_open: "Failed to connect to a database."), status derived, and the alias's fatal decision.
// Returns the status; the failure as taken into `taken` when given.
int16_t reply_backend_error(SVSESS* backend_session, HSOPEN* session, int function, backend_failure* taken = nullptr);
// The same, never reading as success: a failure that left no error code gets status 17.
int16_t reply_backend_failure(SVSESS* connection, HSOPEN* session, int function, backend_failure* taken = nullptr);
