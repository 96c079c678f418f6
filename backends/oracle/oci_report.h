// The Oracle error report: a failing call's code as the message text the core answers with, and
// the database error line's context; the back-end's own failures (out of memory, a text too long,
// a refused parameter row, a call that did not run, a missing argument) in the same form.
#pragma once

#include <cstdint>

#include "backends/oracle/oci_backend.h"

// A call of a session's work was given up (the retry loop waited its limit); the report of the
// give-up's own failure takes the note and tells the core, which makes the alias fatal.
void oci_note_given_up();
bool oci_take_given_up();

// Turns sv_last_error into the message text and keeps the database error line's context: label
// names the failed call (or, for a value type without Oracle form, the entry); text is the
// statement or table in hand, or null. Oracle's text is asked of the session's login.
void sv_report_oci_error(int function, SVSESS* session, const char* label, const char* text);
// Reports a failure that the operation goes on after (no caller answers it) and writes its log
// line at once; the code, text and operation in hand before stay as they were.
void oci_report_aside(int function, SVSESS* session, const char* label, const char* text, int32_t code);
// A text that does not fit its buffer: the own code and a text naming what was refused.
void oci_too_long(int function, SVSESS* session, const char* what);
// A parameter row refused before it ran: its code, and a text naming the row and, for a text
// longer than it is sent with, the parameter and its length.
void oci_refuse_row(int function, SVSESS* session, const oracle_cursor::refused_row& refused, int32_t row,
                    const char* text);
// A row of a call that did not run, answered with the failure that stopped the call, which was
// logged when it was found.
void oci_call_not_run(int function, SVSESS* session, const oracle_cursor::call_failure& why, const char* text);
// An operation called without a required argument: the own code and a text naming the operation.
void oci_bad_argument(int function, SVSESS* session, const char* operation);
