// TDS_ARCV's error state: the DB-Library handlers, the status of each code and the database
// error line's context, over the kit's report (backend_kit.h: every operation starts with
// sv_report_clear).
#pragma once

#include <cstdint>

#include "backends/sybase/tds_backend.h"
#include "core/backend/backend_kit.h"

// The DB-Library handlers, installed at the first open.
int tds_error_handler(DBPROCESS* dbproc, int severity, int dberr, int oserr, char* dberrstr, char* oserrstr);
int tds_message_handler(DBPROCESS* dbproc, DBINT number, int state, int severity, char* text, char* server,
                        char* procedure, int line);
// Empties what the server's messages told since the last clear (their highest severity, the last
// one's number): the layout's clear_error, so that sv_report_clear, with which the back-end's
// operations start, empties it with the report's code and text.
void tds_messages_clear();
// Server messages above this level are errors; the handler records only those.
inline constexpr int TDS_ERROR_SEVERITY = 10;
// The highest severity of a server message since the last clear; the number of the last one.
int tds_error_severity();
// Whether a server message of an error's level came since the last clear.
inline bool tds_server_error() { return tds_error_severity() > TDS_ERROR_SEVERITY; }
int32_t tds_last_message();
// sv_last_error := code, with the status (and, for own codes, the text) recorded.
void sv_set_error(int32_t code, const char* label);
// The status of the code by the table; own codes from -240 to -200 also get their text.
int sv_status_of(int32_t code, const char* label);
// Records the status of sv_last_error and the database error line's context: logged for
// statuses above 16, as "(label) " and the text buffer. A statement text of null stays out.
void sv_report_db_error(int function, const tds_session* session, const char* label, const char* statement);
// A parameter value outside its server type's range: code -430 with the row (from 0) and the
// parameter (from 1) named.
void tds_set_range_error(int32_t row, int32_t parameter, const char* type_name);
// No serial_table to read or advance a key in: code 208 (status 22) with a text of its own, which
// names the operation.
void tds_set_no_serial_table(const char* operation);
// The last procedure return status, for SYBERR_RETPROC.
void tds_set_return_status(int status);
int tds_return_status();
