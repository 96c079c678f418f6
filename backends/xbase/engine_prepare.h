// XBS_ARCV's cursors: sv_prepare_ex (a new cursor, its text copied, the statement prepared by the
// statement layer, linked to its session) and sv_close_cursor, both declared by the contract.
#pragma once

#include "core/backend/backend.h"
