// The Oracle error report: each failing call's code becomes the message text the core answers
// with (the call's name, then Oracle's own message), and the database error line's context is
// kept for the core. Login texts never enter a report: they hold the password.
#include "backends/oracle/oci_report.h"

#include <cstring>
#include <string>
#include <utility>

#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"

namespace {

constexpr int kOracleTextMax = 512;  // what oerhms may write; Oracle's texts are shorter

bool given_up = false;

// The login data area that Oracle's text of a code is asked through when the session has no login.
lda_def g_no_login{};

std::string oracle_text(SVSESS* session, int32_t code) {
  auto* s = oracle_session_of(session);
  lda_def* lda = s && s->login ? &s->login->lda : &g_no_login;
  char buffer[kOracleTextMax + 1] = {};
  oerhms(lda, static_cast<int16_t>(code), buffer, sizeof buffer);
  buffer[kOracleTextMax] = '\0';
  std::string text = buffer;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

void keep(int function, SVSESS* session, const char* text, bool logged) {
  sv_in_hand_begin(session, function, text);
  sv_in_hand().logged = logged;
  if (logged && session) sv_in_hand().client = sv_log_client(session, oracle_session_of(session)->name, text);
}

}  // namespace

void oci_note_given_up() { given_up = true; }
bool oci_take_given_up() { return std::exchange(given_up, false); }

namespace {

void report_oci_error(int function, SVSESS* session, const char* label, const char* text) {
  std::string& message = sv_report().text;
  const int32_t code = sv_last_error;
  const int status = sv_status(code);
  const char* name = label ? label : "";
  message.clear();
  // A login whose connection broke, or that found itself not connected, serves no new session.
  const int32_t number = code < 0 ? -code : code;
  // Memory the client library was refused is memory refused, as the back-end's own is.
  if (number == ORA_NO_MEMORY) {
    sv_memory_refused();
    return;
  }
  const bool lost = number == OCI_LOST_CONNECTION || number == -ORA_NOT_CONNECTED;
  auto* s = oracle_session_of(session);
  if (s && s->login && lost) s->login->lost = true;
  // A give-up is told by the report of its own failure, never by another's.
  const bool gave_up = (code == ORA_WOULD_BLOCK || number == OCI_LOST_CONNECTION) && oci_take_given_up();
  if (code == OCI_TOO_LONG || code == OCI_BAD_ARGUMENT) {
    message = msgcat_format(code == OCI_TOO_LONG ? "OCIERR_TOOLONG" : "OCIERR_ARGUMENT", name);
    keep(function, session, nullptr, true);
  } else if (status >= HSDBERROR && status <= HSINVTOUTMBX) {
    message = msg_format("(%s) ", name);
    message += code == OCI_BAD_DATE ? std::string(msgcat_lookup("ERR_INVDATE")) : oracle_text(session, code);
    keep(function, session, text, true);
  } else if (status == HSUNSUPPTYPE) {
    message = msgcat_format(code == OCI_NO_ORACLE_TYPE ? "ERR_VQDATATYPE" : "ERR_HSUNSUPPTYPE", name);
    keep(function, session, text, true);
  } else if (status == HSMEMORY) {
    message = msgcat_lookup("ERR_HSMEMORY");
    keep(function, session, text, true);
  } else {
    keep(function, session, text, false);
  }
  sv_in_hand().link_lost = lost;
  sv_in_hand().gave_up = gave_up;
}

}  // namespace

// A report that memory refuses is memory refused: the operation fails with that in its place.
void sv_report_oci_error(int function, SVSESS* session, const char* label, const char* text) {
  sv_memory_guarded([&] { report_oci_error(function, session, label, text); });
}

void oci_report_aside(int function, SVSESS* session, const char* label, const char* text, int32_t code) {
  // Memory refused to keep the report aside is the operation's failure.
  sv_memory_guarded([&] {
    sv_report_aside(session, function, [&] {
      sv_set_last_error(code);
      sv_report_oci_error(function, session, label, text);
      return true;
    });
  });
}

void oci_too_long(int function, SVSESS* session, const char* what) {
  sv_set_last_error(OCI_TOO_LONG);
  sv_report_oci_error(function, session, what, nullptr);
}

void oci_refuse_row(int function, SVSESS* session, const oracle_cursor::refused_row& refused, int32_t row,
                    const char* text) {
  sv_set_last_error(refused.code);
  if (refused.code != OCI_VALUE_TOO_LONG) {
    sv_report_oci_error(function, session, "oexec", text);
    return;
  }
  sv_report().text = msgcat_format("ERR_TEXTLONG", static_cast<int>(row), static_cast<int>(refused.parameter),
                               static_cast<int>(refused.length));
  keep(function, session, text, true);
}

void oci_call_not_run(int function, SVSESS* session, const oracle_cursor::call_failure& why, const char* text) {
  sv_set_last_error(why.code);
  sv_report().text = why.text;
  keep(function, session, text, false);
}

void oci_bad_argument(int function, SVSESS* session, const char* operation) {
  sv_set_last_error(OCI_BAD_ARGUMENT);
  sv_report_oci_error(function, session, operation, nullptr);
}

const char* sv_errmsg(SVSESS* session, int32_t code) {
  std::string& message = sv_report().text;
  if (code == 0) return "";
  // When memory refuses Oracle's text of a code from before, the text is memory refused.
  if (session && code != sv_last_error) sv_memory_guarded([&] { message = oracle_text(session, code); });
  return message.c_str();
}

int sv_status(int32_t code) { return oci_status_for(code); }
