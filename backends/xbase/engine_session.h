// The dBASE engine's session and cursor records: the core's heads followed by the engine's own
// fields (the database context, the operation in hand, the cursor state).
#pragma once

#include <cstdint>
#include <string>

#include "backends/xbase/engine_database.h"
#include "core/backend/backend.h"

struct xb_session : SVSESS {
  db_context* context = nullptr;
  // The statement text of the operation under way, a copy: the caller's text may be gone by the
  // time the failure is logged.
  std::string text_in_hand;
  uint16_t fnc_in_hand = 0;            // its function code
};

struct xb_cursor : SVSTMT {
  cursor_state state;
};

// Records the operation under way for the log line of a failure.
inline void session_in_hand(xb_session* s, uint16_t fnc, const char* text) {
  s->fnc_in_hand = fnc;
  s->text_in_hand = text ? text : "";
}
