// The dBASE engine's session record: the core's head followed by the engine's own field, the
// database context (the cursor's record is exec_cursor.h's); the operation in hand is the kit's.
#pragma once

#include <cstdint>
#include <string>

#include "backends/xbase/engine/open_table.h"
#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"

struct xb_session : SVSESS {
  db_context* context = nullptr;
};

// Records the operation under way for the log line of a failure.
// The text is copied: the caller's text may be gone by the time the failure is logged.
inline void session_in_hand(xb_session* s, uint16_t fnc, const char* text) {
  sv_in_hand_begin(s, fnc, text ? text : "");
}
