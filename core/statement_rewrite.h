// Rewriting of the suite's own statement forms into the SQL that reaches the back-end:
// "log into T values (?)" becomes "INSERT into T values (?)", and
// "register <a> <b> <table> <columns...>" becomes "SELECT <columns...> FROM <table>".
#pragma once

// The statement classifier's kinds.
inline constexpr int STMT_PLAIN = 0;
inline constexpr int STMT_LOG = 1;
inline constexpr int STMT_REGISTER = 2;
inline constexpr int STMT_BLOCK = 3;
inline constexpr int STMT_CALL = 4;

// The text to hand to the back-end, or nullptr. Kinds 0, 3 and 4 return the text itself; kinds 1
// and 2 return the process-wide rewrite buffer, which the next rewrite overwrites. status: 0,
// -1 when the buffer cannot be grown, 17 (HSDBERROR) for a "register " text without a fourth or
// fifth word. The text passed in is never changed.
const char* rewrite_log_register(const char* text, int kind, int* status);
