// OCI_ARCV's back-end records and the codes every part of it speaks: logins shared by login
// text, the back-end session and cursor over the version 7 calls of the Oracle Call Interface,
// and the error numbers and own codes (oci_status.h). Each part's functions are in its own header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backends/oracle/oci_status.h"
#include "core/backend/backend.h"
#include "platform/oci/oci.h"

inline constexpr size_t OCI_LOGIN_TEXT_BYTES = 256;  // "user/password@connect" and its NUL
inline constexpr size_t OCI_MESSAGE_BYTES = 134;     // the last error text and its NUL
inline constexpr int OCI_NAME_MAX = 31;              // characters of a column or parameter name

struct oracle_session;

// One Oracle login, shared by every session opened with the same login text. What tells two
// texts apart is kept without the password: the text with the password left out
// ("user/@connect") and the password's digest.
struct sv_login {
  lda_def lda{};
  uint8_t hda[OCI_HDA_SIZE] = {};
  std::string key;
  uint64_t password_digest = 0;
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

// The login data area of a session (null without a login).
inline lda_def* oci_login_of(SVSESS* session) {
  oracle_session* s = oracle_session_of(session);
  return s && s->login ? &s->login->lda : nullptr;
}

// The 16 bits of a return code that tell failure.
inline bool oci_failed(int rc) { return static_cast<int16_t>(rc) != 0; }
