// What the OPEN handler (core/handlers/hist_request.h) offers the rest of the core: the re-open of a
// closed session's connection without a request, and the reload of the settings file (tests).
#pragma once

struct HSOPEN;

// Opens the connection of a session in state 4 (idle-closed) or 5 (re-enabled) again with the
// reconnect login, without a reply: the sessions' re-open hook. 0, or the status after the error
// reply (which goes out at once even for an internal call, as for any early failure).
int hist_reopen_session(HSOPEN* session);

// Forgets whether the settings file was loaded, so the next OPEN loads it again (tests).
void hist_open_forget_ini();
