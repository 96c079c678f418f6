// The prologues every sv_ entry of the engine begins with: the error state cleared, the arguments
// checked and the operation in hand recorded, and the core's records seen as the engine's.
#pragma once

#include <cstdint>

#include "backends/xbase/engine/session_record.h"
#include "backends/xbase/exec/exec_cursor.h"
#include "core/backend/backend.h"

inline xb_session* as_session(SVSESS* s) { return static_cast<xb_session*>(s); }
inline xb_cursor* as_cursor(SVSTMT* c) { return static_cast<xb_cursor*>(c); }

// The prologue of an entry that works on a session's database: clears the error state, refuses
// a missing session or argument (-1103), records the operation in hand and refuses a session
// without its database (-1201). The session, or nullptr with the code set.
xb_session* database_entry(SVSESS* session, bool arguments_given, uint16_t fnc, const char* text);
// The same for an entry on a cursor of a session: clears the error state, refuses a missing
// cursor, session or argument (-1103) and records the operation in hand with the cursor's text.
xb_cursor* cursor_entry(SVSTMT* cursor, bool arguments_given, uint16_t fnc);
