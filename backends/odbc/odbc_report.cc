// The ODBC error reporter: each failing call's code becomes the message text and status the core
// answers with, the driver's error queue is drained, and the database error line's context kept
// for the core.
#include "backends/odbc/odbc_report.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "backends/odbc/odbc_module.h"
#include "backends/odbc/odbc_status.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "lib/string_helpers.h"

namespace {

constexpr size_t kMessageMax = 640;
constexpr size_t kDriverTextMax = 510;

// The driver's last diagnostic, which the status table reads beside the code; one per process,
// beside the kit's report.
struct driver_diagnostic {
  std::string state;  // SQLSTATE
  int32_t native = 0;
  std::string text;
};
driver_diagnostic g_diagnostic;

void odbc_read_error(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt) {
  driver_diagnostic& s = g_diagnostic;
  s.state.clear();
  s.native = 0;
  s.text.clear();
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
    s.text.assign(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), kDriverTextMax));
  }
  // Empty the queue, so that the next failure reads its own error first (a message longer than
  // the buffer came cut, with SQL_SUCCESS_WITH_INFO, and was taken all the same).
  if (SQL_SUCCEEDED(rc)) {
    for (int i = 0; i < 1000; ++i)
      if (!SQL_SUCCEEDED(SQLError(env, dbc, stmt, nullptr, nullptr, nullptr, 0, nullptr))) break;
  }
}

// A statement that asks nothing of the data, in the product's dialect.
const char* probe_text(uint32_t flags) {
  if (flags & ODBC_ORACLE) return "SELECT 1 FROM DUAL";
  if (flags & ODBC_DB2) return "SELECT 1 FROM SYSIBM.SYSDUMMY1";
  if (flags & ODBC_INFORMIX) return "SELECT 1 FROM systables WHERE tabid = 1";
  if (flags & ODBC_INTERBASE) return "SELECT 1 FROM RDB$DATABASE";
  return "SELECT 1";
}

// Whether the server still answers on the connection, asked after a general error: a driver may
// name a server that went away by nothing else (psqlODBC after the server stopped at once: S1000,
// "server closed the connection unexpectedly", then "no connection to the server"), and holds the
// connection for alive all the same. The question goes on a statement of its own, whose complaint
// goes with it; a refusal for the transaction's state is an answer of the server.
bool server_answers(odbc_connection& c) {
  SQLHSTMT probe = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocStmt(c.dbc, &probe))) return true;
  odbc_set_statement_options(probe);
  const char* text = probe_text(c.flags);
  const SQLRETURN rc =
      odbc_retry([&] { return SQLExecDirect(probe, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS); });
  bool answers = SQL_SUCCEEDED(rc);
  if (!answers) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLCHAR message[64] = {};
    // The state is whole whatever the message's length: a longer one is cut with SQL_SUCCESS_WITH_INFO.
    if (SQL_SUCCEEDED(SQLError(c.env, c.dbc, probe, state, &native, message, sizeof message, &length)))
      answers = state[0] == '2' && state[1] == '5';
  }
  SQLFreeStmt(probe, SQL_DROP);
  return answers;
}

bool general_error(const std::string& state) { return state == "S1000" || state == "HY000"; }

int status_of(const odbc_session* session) {
  odbc_duplicate_rules rules;
  const odbc_duplicate_rules* with = nullptr;
  if (session && session->connection) {
    rules.learnt_duplicate = session->connection->learnt_duplicate;
    rules.mysql = (session->connection->flags & ODBC_MYSQL) != 0;
    with = &rules;
  }
  return odbc_status_for(sv_last_error, g_diagnostic.state, g_diagnostic.native, with);
}

void cap(std::string& text, size_t max) {
  if (text.size() > max) text.resize(max);
}

}  // namespace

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
    size_t end = eq + 1;
    while (end < out.size() && out[end] == ' ') ++end;
    if (end < out.size() && out[end] == '{') {
      const size_t close = out.find('}', end);
      end = close == std::string::npos ? out.size() : close + 1;
    } else {
      end = out.find(';', end);
      if (end == std::string::npos) end = out.size();
    }
    if (string_equal_nocase(key, "PWD") || string_equal_nocase(key, "PASSWORD")) {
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
  sv_report_record& r = sv_report();
  driver_diagnostic& d = g_diagnostic;
  d.state.clear();
  d.native = 0;
  sv_in_hand_begin(session, function, statement);
  sv_operation& op = r.in_hand;
  op.client = session ? sv_log_client(session, session->name, op.statement.c_str()) : std::string();
  const int code = sv_last_error;
  if (code == 0) {
    r.text.clear();
    r.status = 0;
    return;
  }
  r.status = HSDBERROR;
  r.text = code == ODBC_OWN_KEY ? std::string() : msg_format("(%s) ", label ? label : "");
  switch (code) {
    case SQL_SUCCESS_WITH_INFO:
    case SQL_ERROR: {
      odbc_read_error(env, dbc, stmt);
      if (!d.state.empty()) op.state_text = msg_format("%s(%d)", d.state.c_str(), static_cast<int>(d.native));
      r.status = static_cast<int16_t>(status_of(session));
      if (code == SQL_ERROR && session && session->connection) {
        // A lost link, whatever the driver called it: the connection serves no new session, and
        // the core takes the alias for fatal.
        odbc_connection* c = session->connection;
        if (r.status == HSDBLINKFAIL ||
            (r.status == HSDBERROR && general_error(d.state) && c->dbc != SQL_NULL_HDBC && !server_answers(*c))) {
          r.status = HSDBLINKFAIL;
          c->lost = true;
          op.link_lost = true;
        }
      }
      const bool logs = (r.status >= HSDBERROR && r.status <= 26) || r.status == HSDBLINKFAIL;
      if (!logs) return;
      std::string text = odbc_mask_password(d.text);
      r.text += text;
      cap(r.text, 512);
      r.text += msg_format(" %s(%d)", d.state.c_str(), static_cast<int>(d.native));
      op.logged = true;
      break;
    }
    case SQL_INVALID_HANDLE:
      r.text += msgcat_lookup("ODBCERR_INVHANDLE");
      op.logged = true;
      break;
    case SQL_STILL_EXECUTING:
      r.text += msgcat_lookup("ODBCERR_STILLEXEC");
      op.logged = true;
      break;
    case SQL_NEED_DATA:
      r.text += msgcat_lookup("ODBCERR_NEEDDATA");
      op.logged = true;
      break;
    case SQL_NO_DATA_FOUND:
      r.text += msgcat_lookup("ERR_HSENDOFFETCH");
      r.status = HSENDOFFETCH;
      return;
    case ODBC_OWN_KEY:
      r.text = statement ? msgcat_format(label, statement) : std::string(msgcat_lookup(label));
      op.has_statement = false;
      op.statement.clear();
      op.logged = true;
      break;
    default:
      r.text += msgcat_format("ODBCERR_NOTHANDLED", code);
      op.logged = true;
      break;
  }
  cap(r.text, kMessageMax - 1);
}

void odbc_record_status(int status) { sv_report().status = static_cast<int16_t>(status); }

const char* sv_errmsg(SVSESS* session, int32_t code) {
  sv_report_record& r = sv_report();
  if (code == 0) return "";
  if (code != sv_last_error && session) {
    // A code from before: what the driver still queues for the session is the best text; when
    // memory refuses it, the text is memory refused.
    const auto* os = static_cast<const odbc_session*>(session);
    if (os->connection) {
      sv_memory_guarded([&] {
        SQLHSTMT stmt = session->cursors ? static_cast<const odbc_cursor*>(session->cursors)->stmt : SQL_NULL_HSTMT;
        odbc_read_error(os->connection->env, os->connection->dbc, stmt);
        r.text = odbc_mask_password(g_diagnostic.text);
      });
    }
  }
  return r.text.c_str();
}

void odbc_report_no_columns() {
  // No driver text tells it, so the report gets its own text, and nothing of the report before it
  // stays.
  sv_set_last_error(SQL_ERROR);
  sv_report_record& r = sv_report();
  r.status = HSNOTABLE;
  g_diagnostic.state = "S0002";
  g_diagnostic.native = 0;
  r.text = msgcat_lookup("ODBCERR_NOCOLUMNS");
  r.in_hand.logged = false;
  r.in_hand.has_statement = false;
  r.in_hand.statement.clear();
}

int sv_status(int32_t code) {
  if (code == 0) return 0;
  if (code == SQL_NO_DATA_FOUND) return HSENDOFFETCH;
  return sv_report().status;
}
