// OCI_ARCV's back-end records and module state: logins shared by login text, the back-end
// session and cursor over the version 7 calls of the Oracle Call Interface, the error report, the
// call retry and the descriptor entry's back-end fields. Every part of the Oracle back-end reads
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backends/oracle/oci_options.h"
#include "backends/oracle/oci_status.h"
#include "core/backend/backend.h"
#include "platform/oci/oci.h"

inline constexpr size_t OCI_LOGIN_TEXT_BYTES = 256;  // "user/password@connect" and its NUL
inline constexpr size_t OCI_MESSAGE_BYTES = 134;     // the last error text and its NUL
inline constexpr int OCI_NAME_MAX = 31;              // characters of a column or parameter name

struct oracle_session;

// One Oracle login, shared by every session opened with the same login text.
struct sv_login {
  lda_def lda{};
  uint8_t hda[OCI_HDA_SIZE] = {};
  char text[OCI_LOGIN_TEXT_BYTES] = {};   // holds the password: never logged or shown
  std::vector<oracle_session*> users;        // newest first
  // The server went away under it: no new session joins it, and it goes with its last user.
  bool lost = false;
};

// OCI_ARCV's back-end session: the contract's head, then its own fields.
struct oracle_session : SVSESS {
  SVSTMT* serial_cursors[3] = {};   // SERIAL_TABLE's update, select and insert, in the cursor list
  sv_login* login = nullptr;
  std::string name;                 // the client task that opened it
};

// The statement kind of the serial-number insert, whose duplicate key is not reported.
inline constexpr int32_t OCI_SERIAL_INSERT = 9;

// OCI_ARCV's cursor: the contract's head, the statement kind and the cursor data area. The head's
// text is the rewritten statement.
struct oracle_cursor : SVSTMT {
  int32_t kind = 0;  // statement_kind: 0 plain, 1 "log ", 3 block, 4 call; 9 the serial insert
  cda_def cda{};
  // The parameter rows refused at the last input preparation (a date that does not convert, a CHAR
  // text longer than it is sent with): each fails alone with its own index when its turn comes,
  // also when the caller resumes after another row. Code 0: the row runs.
  struct refused_row {
    int16_t code = 0;
    int16_t parameter = 0;  // from 1
    uint16_t length = 0;    // the characters the parameter is sent with
  };
  std::vector<refused_row> refused;
  // A call that did not run: the failure each of its rows answers that has none of its own (the
  // refused row that stopped it, or the call's own failure). Code 0: the call ran.
  struct call_failure {
    int32_t code = 0;
    std::string text;
  } not_run;
};

inline oracle_session* oracle_session_of(SVSESS* s) { return static_cast<oracle_session*>(s); }
inline oracle_cursor* oracle_cursor_of(SVSTMT* c) { return static_cast<oracle_cursor*>(c); }

// The 16 bits of a return code that tell failure.
inline bool oci_failed(int rc) { return static_cast<int16_t>(rc) != 0; }

// --- Reporting ----------------------------------------------------------------------------------
// Turns sv_last_error into the message text and keeps the database error line's context: label
// names the failed call (or, for a value type without Oracle form, the entry); text is the
// statement or table in hand, or null. Oracle's text is asked of the session's login.
void sv_report_oci_error(int function, SVSESS* session, const char* label, const char* text);
// Out of memory: the own code and the ERR_HSMEMORY text (logged by whoever answers the failure).
void oci_out_of_memory();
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

// --- Calls retried while they would block --------------------------------------------------------
// One member per OCI call: each takes the call's arguments and returns its code. Those that mark
// the alias fatal do so when they give up and when the call answers that the login is not
// connected. Those that take the login break a call they give up, so that nothing it sent runs on
// unanswered (oci_retry.h).
namespace oci_call_retry {
int oclose(cda_def* cda);
int ocom(lda_def* lda);
int orol(lda_def* lda);
int odescr(cda_def* cda, int pos, int32_t* dbsize, int16_t* dbtype, char* cbuf, int32_t* cbufl, int32_t* dsize);
int odessp(lda_def* lda, const char* name, uint16_t* ovrld, uint16_t* pos, uint16_t* level,
           char (*argnam)[OCI_ARG_NAME_SIZE], uint16_t* arnlen, uint16_t* dtype, uint8_t* defsup, uint8_t* mode,
           uint32_t* dtsiz, int16_t* prec, int16_t* scale, uint8_t* radix, uint32_t* spare, uint32_t* arrsiz);
int oexec(lda_def* login, cda_def* cda);
int oexn(lda_def* login, cda_def* cda, int iters, int rowoff);
int ofen(lda_def* login, cda_def* cda, int rows);
int ofetch(lda_def* login, cda_def* cda);
int ologof(lda_def* lda);
int oopen(cda_def* cda, lda_def* lda);
int oparse(lda_def* login, cda_def* cda, const char* text);
}  // namespace oci_call_retry

// The pause between two tries (milliseconds); tests count the pauses through their own.
void oci_set_pause(void (*pause)(int32_t milliseconds));
void oci_pause(int32_t milliseconds);

// --- Logins -------------------------------------------------------------------------------------
// The login text of the connect parameters: user "/" password, then "@" and the connect string
// ('@' only when the string holds none). False when it does not fit 255 characters.
bool oci_login_text(const connect_params& params, char* out, size_t size);
sv_login* sv_login_attach(oracle_session* session, const char* text);
sv_login* sv_login_create(oracle_session* session, const char* text);
// Logins now open (tests).
size_t oci_login_count();

// --- Statements ---------------------------------------------------------------------------------
// oparse of the text on the cursor data area of the session's login (retried); its return code,
// also sv_last_error.
int sv_parse(SVSESS* session, cda_def* cda, const char* text);
// The login data area of a session (null without a login).
lda_def* oci_login_of(SVSESS* session);
// oclose of a cursor data area (retried); a failure is reported aside and logged, closing goes on.
void oci_close_area(SVSESS* session, cda_def* cda, int function, const char* text);
