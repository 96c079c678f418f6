// The Oracle error report: each failing call's code becomes the message text the core answers
// with (the call's name, then Oracle's own message), and the database error line's context is
// kept for the core. Login texts never enter a report: they hold the password.
#include <cstring>
#include <string>
#include <strings.h>

#include "backends/oracle/oci_backend.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"

namespace {

constexpr int kOracleTextMax = 512;  // what oerhms may write; Oracle's texts are shorter

// The last error's text; the operation it belongs to is the kit's operation in hand.
struct report_state {
  std::string message;
};

report_state& rs() {
  static report_state s;
  return s;
}

// The log line names the session's opener, except for an INSERT run for another client's request
// on the shared session: then that client.
std::string client_of(const oracle_session* session, const char* statement) {
  if (!session) return {};
  const char* serving = session->client_name;
  const bool insert = statement && strncasecmp(statement, "INSERT", 6) == 0;
  if (insert && serving && serving[0] && session->name != serving) return serving;
  return session->name;
}

std::string oracle_text(SVSESS* session, int32_t code) {
  static lda_def no_login{};
  auto* s = oracle_session_of(session);
  lda_def* lda = s && s->login ? &s->login->lda : &no_login;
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
  if (logged) sv_in_hand().client = client_of(oracle_session_of(session), text);
}

}  // namespace

void oci_store(int32_t code) { sv_set_last_error(static_cast<int16_t>(code)); }

const char* oci_message() { return rs().message.c_str(); }

void sv_report_oci_error(int function, SVSESS* session, const char* label, const char* text) {
  report_state& s = rs();
  const int32_t code = sv_last_error;
  const int status = sv_status(code);
  const char* name = label ? label : "";
  s.message.clear();
  if (code == OCI_TOO_LONG || code == OCI_BAD_ARGUMENT) {
    s.message = msgcat_format(code == OCI_TOO_LONG ? "OCIERR_TOOLONG" : "OCIERR_ARGUMENT", name);
    keep(function, session, nullptr, true);
  } else if (status >= HSDBERROR && status <= HSINVTOUTMBX) {
    s.message = msg_format("(%s) ", name);
    s.message += code == OCI_BAD_DATE ? std::string(msgcat_lookup("ERR_INVDATE")) : oracle_text(session, code);
    keep(function, session, text, true);
  } else if (status == HSUNSUPPTYPE) {
    s.message = msgcat_format(code == OCI_NO_ORACLE_TYPE ? "ERR_VQDATATYPE" : "ERR_HSUNSUPPTYPE", name);
    keep(function, session, text, true);
  } else if (status == HSMEMORY) {
    s.message = msgcat_lookup("ERR_HSMEMORY");
    keep(function, session, text, true);
  } else {
    keep(function, session, text, false);
  }
}

void oci_out_of_memory() {
  oci_store(OCI_OUT_OF_MEMORY);
  rs().message = msgcat_lookup("ERR_HSMEMORY");
  keep(0, nullptr, nullptr, true);
}

void oci_report_aside(int function, SVSESS* session, const char* label, const char* text, int32_t code) {
  report_state& s = rs();
  const std::string message = s.message;
  const sv_operation in_hand = sv_in_hand();
  const int32_t kept = sv_last_error;
  oci_store(code);
  sv_report_oci_error(function, session, label, text);
  sv_log_failure(session, function);
  s.message = message;
  sv_in_hand() = in_hand;
  oci_store(kept);
}

void oci_too_long(int function, SVSESS* session, const char* what) {
  oci_store(OCI_TOO_LONG);
  sv_report_oci_error(function, session, what, nullptr);
}

void oci_refuse_row(int function, SVSESS* session, const oracle_cursor::refused_row& refused, int32_t row,
                    const char* text) {
  oci_store(refused.code);
  if (refused.code != OCI_VALUE_TOO_LONG) {
    sv_report_oci_error(function, session, "oexec", text);
    return;
  }
  rs().message = msgcat_format("ERR_TEXTLONG", static_cast<int>(row), static_cast<int>(refused.parameter),
                               static_cast<int>(refused.length));
  keep(function, session, text, true);
}

void oci_bad_argument(int function, SVSESS* session, const char* operation) {
  oci_store(OCI_BAD_ARGUMENT);
  sv_report_oci_error(function, session, operation, nullptr);
}

const char* sv_errmsg(SVSESS* session, int32_t code) {
  report_state& s = rs();
  if (code == 0) return "";
  if (session && code != sv_last_error) s.message = oracle_text(session, code);
  return s.message.c_str();
}

int sv_status(int32_t code) { return oci_status_for(code); }

sv_error_context sv_error_line(SVSESS*, int32_t) { return sv_in_hand_context(); }

std::string* sv_error_detail(std::string*) { return nullptr; }
