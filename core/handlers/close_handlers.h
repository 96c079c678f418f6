// The close paths of sessions and statements that the core itself takes as well as the CLOS and
// CLST handlers (core/handlers/hist_request.h): with a reply for a request, without one (id 0) for the
// idle sweep, a disable and the shutdown.
#pragma once

#include <cstdint>

struct HSOPEN;
struct HSPREP;

// Closes a session with a reply when id is not 0: mode 1 closes and frees it with its statements
// (CLOS, shutdown), 3 disables, 4 idle-closes (the record kept for a later re-open). 0 or the send
// result.
int hist_close_session(uint32_t id, HSOPEN* session, int mode);

// Closes a statement the same way: mode 2 closes and frees it (CLST), 3 and 4 keep the record.
int hist_close_statement(uint32_t id, HSPREP* statement, int mode);
