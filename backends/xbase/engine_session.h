// XBS_ARCV's sessions: sv_open, sv_server_kind, sv_close, sv_commit and sv_rollback, declared by
// the contract. A session is attached to the context of its database directory, shared by the
// sessions on that directory.
#pragma once

#include "core/backend/backend.h"
