// Statements in the suite's neutral form rewritten into Oracle's: '?' markers outside quotes
// become numbered placeholders, a "log " statement an INSERT, a braced procedure call an
// anonymous PL/SQL block whose placeholders are named ":V<n>".
#pragma once

// The text in Oracle's form: the text itself (after its leading blanks) when nothing needs
// rewriting, else the one process-wide rewrite buffer, which the next rewrite overwrites (a caller
// copies what it keeps). markers: the parameter count (the result count when there are no
// parameters). *kind: the statement_kind of the text. Null for no text.
const char* sv_rewrite_sql(const char* text, int markers, int* kind);
