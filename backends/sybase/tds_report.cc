// TDS_ARCV's error report: the DB-Library error and message handlers that fill the kit's report,
// the table from server message numbers and own codes to protocol statuses and texts, and the
// database error line that the core writes.
#include "backends/sybase/tds_report.h"

#include <cstdio>
#include <string>

#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"

namespace {

constexpr size_t kTextMax = 1023;  // the error text buffer holds 1024 bytes with its NUL
constexpr size_t kLineMax = 511;   // the log message with its label

// What the server's messages told since the last clear, beside the kit's report.
struct server_messages {
  int severity = 0;        // the highest message severity since the last clear
  int32_t message = 0;     // the number of the last server message
  int return_status = 0;   // the last procedure return status
};

server_messages& messages() {
  static server_messages m;
  return m;
}

// The report's text, cut to the error text buffer's size.
void set_text(std::string text) {
  if (text.size() > kTextMax) text.resize(kTextMax);
  sv_report().text = std::move(text);
}

}  // namespace

namespace {

int take_error(DBPROCESS* dbproc, int severity, int dberr, int oserr, const char* dberrstr, const char* oserrstr) {
  // "General SQL Server error: check messages": the message handler has the server's own words.
  if (dberr == SYBESMSG) return INT_CANCEL;
  // The connection being dead follows the time-out or lost read that killed it, which says why.
  const bool killed = sv_last_error == SYBETIME || sv_last_error == SYBEREAD || sv_last_error == SYBESEOF;
  if (dberr == SYBEDDNE && killed) return INT_CANCEL;
  sv_set_last_error(dberr);
  const char* text = dberrstr ? dberrstr : "";
  if (!dbproc || DBDEAD(dbproc)) {
    set_text(text);
  } else {
    std::string t = msg_format("Severity: %d, DBerr: %d %s", severity, dberr, text);
    if (oserr > 0) t += std::string(" Operating-system error: ") + (oserrstr ? oserrstr : "");
    set_text(std::move(t));
  }
  return INT_CANCEL;
}

int take_message(DBINT number, int state, int severity, const char* text, const char* server, const char* procedure,
                 int line) {
  // "Command has been aborted" follows the error that aborted it, which says more.
  if (number == TDS_MSG_ABORTED) return 0;
  server_messages& s = messages();
  s.message = number;
  if (severity > TDS_ERROR_SEVERITY && severity > s.severity) s.severity = severity;
  sv_set_last_error(number);
  if (number == TDS_MSG_CONTEXT_CHANGED) return 0;
  std::string t = msg_format("Msg %ld, Level %d, State %d \n", static_cast<long>(number), severity, state);
  if (server && *server) t += std::string(" Server ") + server;
  if (procedure && *procedure) t += std::string(" Procedure ") + procedure;
  // " Line n " ends in a blank; without it a blank still parts a name from the text.
  if ((line & 0xFFFF) != 0) {
    t += msg_format(" Line %d ", line);
  } else if (t.back() != '\n') {
    t += ' ';
  }
  t += text ? text : "";
  set_text(std::move(t));
  return 0;
}

}  // namespace

// DB-Library calls the handlers from its C code, which no exception may cross: a text that
// memory refused leaves the failure as memory refused.
int tds_error_handler(DBPROCESS* dbproc, int severity, int dberr, int oserr, char* dberrstr, char* oserrstr) {
  return sv_memory_guarded([&] { return take_error(dbproc, severity, dberr, oserr, dberrstr, oserrstr); },
                           INT_CANCEL);
}

int tds_message_handler(DBPROCESS*, DBINT number, int state, int severity, char* text, char* server,
                        char* procedure, int line) {
  return sv_memory_guarded([&] { return take_message(number, state, severity, text, server, procedure, line); }, 0);
}

void tds_messages_clear() {
  server_messages& s = messages();
  s.severity = 0;
  s.message = 0;
}

int tds_error_severity() { return messages().severity; }
int32_t tds_last_message() { return messages().message; }

void tds_set_return_status(int status) { messages().return_status = status; }
int tds_return_status() { return messages().return_status; }

namespace {

// The protocol status of a code by the table alone.
int status_for(int32_t code) {
  switch (code) {
    case 0: return 0;
    case 207: return HSNOFIELD;
    case 208: return HSNOTABLE;
    case 2601: return HSDUPLICATE;
    case 2705: return HSFLDEXISTS;
    case 2714: return HSTBLEXISTS;
    case TDS_MARKER_PLACEMENT: return HSNOTSUPPORTED;
    case TDS_NO_UNIQUE_INDEX:
    case TDS_NO_ROW_CHANGED:
    case TDS_END_OF_ROWS: return HSENDOFFETCH;
    case TDS_UNSUPPORTED_TYPE:
    case TDS_NO_SERVER_FORM: return HSUNSUPPTYPE;
    case TDS_BAD_NAME: return HSNOTABLE;
    case TDS_OUT_OF_MEMORY: return HSMEMORY;
    default: return HSDBERROR;
  }
}

}  // namespace

int sv_status_of(int32_t code, const char* label) {
  const char* name = label ? label : "";
  const int status = status_for(code);
  switch (code) {
    // No text of an earlier failure stays with the end of the rows.
    case TDS_NO_UNIQUE_INDEX:
    case TDS_NO_ROW_CHANGED:
    case TDS_END_OF_ROWS: set_text(msgcat_lookup("ERR_HSENDOFFETCH")); break;
    case TDS_MARKER_PLACEMENT:
      set_text(msgcat_lookup("SYBERR_MARKERS"));
      break;
    case TDS_NO_HOST_NAME: set_text(msgcat_lookup("SYBERR_HOSTNAME")); break;
    case TDS_UNSUPPORTED_TYPE:
      set_text(msgcat_format("ERR_HSUNSUPPTYPE", name));
      break;
    case TDS_NO_PROC_SLOT: set_text(msgcat_format("SYBERR_MAXPROCS", TDS_PROC_SLOTS)); break;
    case TDS_RESERVED_STATUS: set_text(msgcat_format("SYBERR_RETPROC", messages().return_status)); break;
    case TDS_NO_SERVER_FORM:
      set_text(msgcat_format("ERR_VQDATATYPE", name));
      break;
    case TDS_CANCELLED: set_text(msgcat_lookup("SYBERR_CANCELLED")); break;
    case TDS_NO_RESULT: set_text(msgcat_lookup("SYBERR_NORESULT")); break;
    case TDS_BAD_DATE: set_text(msgcat_lookup("ERR_INVDATE")); break;
    case TDS_SERVER_FAILED: set_text(msgcat_lookup("SYBERR_FAILED")); break;
    case TDS_BAD_NAME:
      set_text(msgcat_format("SYBERR_BADNAME", name));
      break;
    case TDS_SERIAL_REF_LONG: set_text(msgcat_format("SYBERR_SERIALREF", name)); break;
    case TDS_NO_DBLIB: set_text(msgcat_lookup("SYBERR_DBINIT")); break;
    case TDS_MISSING_ARGUMENT: set_text(msgcat_format("SYBERR_ARGUMENT", name)); break;
    // TDS_OUT_OF_MEMORY is set by the kit's memory refusal alone, which wrote its text with it.
    default: break;
  }
  sv_report().status = status;
  return status;
}

void sv_set_error(int32_t code, const char* label) {
  sv_set_last_error(code);
  sv_status_of(code, label);
  sv_operation& op = sv_in_hand();
  op.logged = false;
  op.function = 0;
  op.has_statement = false;
}

void sv_report_db_error(int function, const tds_session* session, const char* label, const char* statement) {
  // DB-Library finds a connection the server dropped dead at the read without a word to the
  // handler: asked once more, it names that (20047, its own text), so that the first request on
  // the lost link answers the lost link.
  if (sv_last_error == 0 && session && session->dbproc && DBDEAD(session->dbproc)) dbcancel(session->dbproc);
  // A call that failed without any message or error leaves no code: it still is a failure.
  if (sv_last_error == 0) sv_set_last_error(TDS_SERVER_FAILED);
  const int status = sv_status_of(sv_last_error, label);
  sv_in_hand_begin(session, function, statement);
  sv_operation& op = sv_in_hand();
  if (session) op.client = session->name;
  // A dead DBPROCESS never serves again, whatever code named its death.
  op.link_lost = session && session->dbproc && DBDEAD(session->dbproc);
  // The server answered the login itself: it was reached, and refused the user or password.
  op.login_refused = function == FNC_HS_OPEN && sv_last_error == TDS_MSG_LOGIN_FAILED;
  op.logged = status > HSNOTSUPPORTED;
  if (!op.logged) return;
  // The label and the cut are the log line's; the reply and the alias's message carry the text.
  std::string line = sv_report().text;
  if (status != HSUNSUPPTYPE && label && *label) line = msg_format("(%s) ", label) + sv_report().text;
  if (line.size() > kLineMax) line.resize(kLineMax);
  op.line = std::move(line);
}

void tds_set_range_error(int32_t row, int32_t parameter, const char* type_name) {
  sv_set_error(TDS_OUT_OF_RANGE, nullptr);
  set_text(msgcat_format("SYBERR_RANGE", row, parameter, type_name));
}

void tds_set_no_serial_table(const char* operation) {
  sv_set_error(208, operation);
  set_text(msgcat_format("SYBERR_NOSERIAL", operation));
}

const char* sv_errmsg(SVSESS*, int32_t code) { return code == 0 ? "" : sv_report().text.c_str(); }

// The status recorded with the last error for its code; another code by the table.
int sv_status(int32_t code) {
  if (code == 0) return 0;
  return code == sv_last_error ? sv_report().status : status_for(code);
}
