// Rewriting of the suite's own statement forms into the SQL that reaches the back-end:
// "log into T values (?)" becomes "INSERT into T values (?)", and
// "register <a> <b> <table> <columns...>" becomes "SELECT <columns...> FROM <table>".
#pragma once

#include "lib/statement_kind.h"

// kind: the statement classifier's (statement_kind). The text to hand to the back-end, or
// nullptr. Kinds 0, 3 and 4 return the text itself; kinds 1 and 2 return the process-wide rewrite buffer, which the next rewrite overwrites. status: 0,
// -1 when the buffer cannot be grown, HSDBERROR for a "register " text without a fourth or
// fifth word. The text passed in is never changed.
const char* rewrite_log_register(const char* text, int kind, int* status);
