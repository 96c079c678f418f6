// One client connection from its login to its end: reading requests, injecting faults, running
// them in the session and sending the replies.
#pragma once

#include "tools/tds_server/tds_session.h"

// Serves the connection on fd until the client leaves or it is dropped; closes fd.
void tds_serve_connection(tds_server& server, int fd);
