// Reconnecting a fatal alias before the next request on it, and the wiring of the session module's
// hooks onto the alias records and the client-handle table.
#pragma once

#include "core/aliases/aliases.h"

// Before a request on a fatal alias without control tag: disables and re-enables it (and any
// equivalent alias sharing its connections), so the request finds fresh connections. Traced at
// level 2.
void alias_auto_reconnect(DBALIAS* alias);

// The session module's hooks onto the alias records and the client-handle table. The re-open
// hook is the given function: the open handler's re-open, the one road a connection is opened
// again by.
void aliases_install_session_hooks(int (*reopen)(HSOPEN* session));
