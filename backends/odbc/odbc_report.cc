// The ODBC error reporter: each failing call's code becomes the message text and status the core
// answers with, the driver's error queue is drained, and the database error line's context kept
// for the core.
#include "backends/odbc/odbc_report.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "backends/odbc/odbc_status.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "lib/sql_text.h"

namespace {

constexpr size_t kMessageMax = 640;
constexpr size_t kDriverTextMax = 510;

struct report_state {
  int16_t status = 0;
  std::string message;
  std::string state;  // SQLSTATE of the last report
  int32_t native = 0;
  std::string driver_text;
};

// The log line names the session's opener, except for an INSERT run for another client's request
// on the shared session: then that client.
std::string client_of(const odbc_session* session, const std::string& statement) {
  if (!session) return {};
  const char* serving = session->client_name;
  const bool insert = sql_verb(statement.c_str()) == SQL_VERB_INSERT;
  if (insert && serving && serving[0] && session->name != serving) return serving;
  return session->name;
}

report_state& rs() {
  static report_state s;
  return s;
}

void odbc_read_error(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt) {
  report_state& s = rs();
  s.state.clear();
  s.native = 0;
  s.driver_text.clear();
  if (env == SQL_NULL_HENV) return;
  if (dbc == SQL_NULL_HDBC) stmt = SQL_NULL_HSTMT;
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR text[kDriverTextMax + 1] = {};
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLError(env, dbc, stmt, state, &native, text, sizeof text, &length);
  if (SQL_SUCCEEDED(rc)) {
    s.state.assign(reinterpret_cast<const char*>(state), strnlen(reinterpret_cast<const char*>(state), 5));
    s.native = native;
    s.driver_text.assign(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), kDriverTextMax));
  }
  // Empty the queue, so that the next failure reads its own error first.
  if (rc == SQL_SUCCESS) {
    for (int i = 0; i < 1000; ++i)
      if (SQLError(env, dbc, stmt, nullptr, nullptr, nullptr, 0, nullptr) != SQL_SUCCESS) break;
  }
}

int status_of(const odbc_session* session) {
  odbc_duplicate_rules rules;
  const odbc_duplicate_rules* with = nullptr;
  if (session && session->connection) {
    rules.learnt_duplicate = session->connection->learnt_duplicate;
    rules.mysql = (session->connection->flags & ODBC_MYSQL) != 0;
    with = &rules;
  }
  return odbc_status_for(sv_last_error, rs().state, rs().native, with);
}

void cap(std::string& text, size_t max) {
  if (text.size() > max) text.resize(max);
}

}  // namespace

odbc_module& odbc_state() {
  static odbc_module m;
  return m;
}

void odbc_store(int code) { sv_set_last_error(code); }

std::string odbc_mask_password(const std::string& text) {
  std::string out = text;
  size_t at = 0;
  while (at < out.size()) {
    // A key starts the text or follows ';'.
    const size_t begin = at;
    size_t eq = out.find('=', begin);
    size_t semi = out.find(';', begin);
    if (eq == std::string::npos) break;
    if (semi != std::string::npos && semi < eq) {
      at = semi + 1;
      continue;
    }
    std::string key = out.substr(begin, eq - begin);
    key.erase(std::remove_if(key.begin(), key.end(), [](unsigned char ch) { return std::isspace(ch); }), key.end());
    for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    size_t end = eq + 1;
    while (end < out.size() && out[end] == ' ') ++end;
    if (end < out.size() && out[end] == '{') {
      const size_t close = out.find('}', end);
      end = close == std::string::npos ? out.size() : close + 1;
    } else {
      end = out.find(';', end);
      if (end == std::string::npos) end = out.size();
    }
    if (key == "PWD" || key == "PASSWORD") {
      out.replace(eq + 1, end - eq - 1, "***");
      end = eq + 4;
    }
    at = end < out.size() ? end + 1 : out.size();
  }
  return out;
}

void odbc_wait_hook(int) {}

void odbc_report_error(int function, const odbc_session* session, SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt,
                       const char* label, const char* statement) {
  report_state& s = rs();
  s.state.clear();
  s.native = 0;
  sv_in_hand_begin(session, function, statement);
  sv_operation& op = sv_in_hand();
  op.client = client_of(session, op.statement);
  const int code = sv_last_error;
  if (code == 0) {
    s.message.clear();
    s.status = 0;
    return;
  }
  s.status = HSDBERROR;
  s.message = code == ODBC_OWN_KEY ? std::string() : msg_format("(%s) ", label ? label : "");
  switch (code) {
    case SQL_SUCCESS_WITH_INFO:
    case SQL_ERROR: {
      odbc_read_error(env, dbc, stmt);
      if (!s.state.empty()) op.state_text = msg_format("%s(%d)", s.state.c_str(), static_cast<int>(s.native));
      s.status = static_cast<int16_t>(status_of(session));
      const bool logs = (s.status >= HSDBERROR && s.status <= 26) || s.status == HSDBLINKFAIL;
      if (!logs) return;
      std::string text = odbc_mask_password(s.driver_text);
      s.message += text;
      cap(s.message, 512);
      s.message += msg_format(" %s(%d)", s.state.c_str(), static_cast<int>(s.native));
      op.logged = true;
      break;
    }
    case SQL_INVALID_HANDLE:
      s.message += msgcat_lookup("ODBCERR_INVHANDLE");
      op.logged = true;
      break;
    case SQL_STILL_EXECUTING:
      s.message += msgcat_lookup("ODBCERR_STILLEXEC");
      op.logged = true;
      break;
    case SQL_NEED_DATA:
      s.message += msgcat_lookup("ODBCERR_NEEDDATA");
      op.logged = true;
      break;
    case SQL_NO_DATA_FOUND:
      s.message += msgcat_lookup("ERR_HSENDOFFETCH");
      s.status = HSENDOFFETCH;
      return;
    case ODBC_OWN_KEY:
      s.message = statement ? msgcat_format(label, statement) : std::string(msgcat_lookup(label));
      op.has_statement = false;
      op.statement.clear();
      op.logged = true;
      break;
    default:
      s.message += msgcat_format("ODBCERR_NOTHANDLED", code);
      op.logged = true;
      break;
  }
  cap(s.message, kMessageMax - 1);
}

void odbc_record_status(int status) { rs().status = static_cast<int16_t>(status); }

void sv_out_of_memory() {
  report_state& s = rs();
  odbc_store(ODBC_OUT_OF_MEMORY);
  s.message = msgcat_lookup("ERR_HSMEMORY");
  s.status = HSMEMORY;
  sv_in_hand_begin(nullptr, 0, nullptr);
}

const char* sv_errmsg(SVSESS* session, int32_t code) {
  report_state& s = rs();
  if (code == 0) return "";
  if (code != sv_last_error && session) {
    // A code from before: what the driver still queues for the session is the best text.
    const auto* os = static_cast<const odbc_session*>(session);
    if (os->connection) {
      SQLHSTMT stmt = session->cursors ? static_cast<const odbc_cursor*>(session->cursors)->stmt : SQL_NULL_HSTMT;
      odbc_read_error(os->connection->env, os->connection->dbc, stmt);
      s.message = odbc_mask_password(s.driver_text);
    }
  }
  return s.message.c_str();
}

int sv_status(int32_t code) {
  if (code == 0) return 0;
  if (code == SQL_NO_DATA_FOUND) return HSENDOFFETCH;
  if (code == HSNOTABLE && sv_last_error == SQL_ERROR) {
    // A statement without result columns: no driver text tells it, so the report gets its own
    // text, and nothing of the report before it stays.
    report_state& s = rs();
    s.status = HSNOTABLE;
    s.state = "S0002";
    s.native = 0;
    s.message = msgcat_lookup("ODBCERR_NOCOLUMNS");
    sv_in_hand().logged = false;
    sv_in_hand().has_statement = false;
    sv_in_hand().statement.clear();
  }
  return rs().status;
}

sv_error_context sv_error_line(SVSESS*, int32_t) { return sv_in_hand_context(); }

std::string* sv_error_detail(std::string*) { return nullptr; }
