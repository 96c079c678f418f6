// DSN_ARCV's sessions on shared data-source connections: one ODBC connection per distinct
// connection string, made and probed when the first session opens on it, its own for a READER
// session on a single-thread-select source, and given up with its last session; the session's
// commit and rollback.
#include "backends/odbc/odbc_session.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "backends/odbc/odbc_connection.h"
#include "backends/odbc/odbc_module.h"
#include "backends/odbc/odbc_probe.h"
#include "backends/odbc/odbc_report.h"
#include "core/backend/backend_kit.h"
#include "core/backend/shared_logins.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"
#include "lib/string_helpers.h"
#include "platform/os/os.h"
#include "platform/os/secret_text.h"

namespace {

// The connection string (and what is added to it) goes to the driver from a text wiped once the
// call is done, and the completed string the driver answers with is wiped too: either may hold a
// password.
SQLRETURN driver_connect(odbc_connection* c, std::string_view text, const char* added = "") {
  secret_text in;
  in.append(text.data(), text.size()).append(added);
  SQLCHAR out[1024] = {};
  SQLSMALLINT out_length = 0;
  const SQLRETURN rc = SQLDriverConnect(c->dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out,
                                        sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
  os_wipe(out, sizeof out);
  // The driver manager and the driver worked on the string in frames below this one.
  os_wipe_stack_below();
  return rc;
}

// Whether the connection string gives the key (any case) a value.
bool has_key(std::string_view text, const char* key) {
  const size_t n = std::strlen(key);
  for (size_t at = 0; at < text.size();) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (text.size() - at > n && string_starts_nocase(text.substr(at, n), key) &&
        text.find_first_not_of(' ', at + n) != std::string::npos && text[text.find_first_not_of(' ', at + n)] == '=')
      return true;
    const size_t semi = text.find(';', at);
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  return false;
}

// SQLTransact unless the connection commits every statement itself (or, for a rollback, has no
// transactions); 0, or -1 reported with the label.
int transact(SVSESS* session, SQLUSMALLINT kind, int function, const char* label) {
  sv_set_last_error(0);
  auto* s = static_cast<odbc_session*>(session);
  if (!s || !s->connection) {
    sv_set_last_error(SQL_INVALID_HANDLE);
    odbc_report_error(function, s, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, label, nullptr);
    return -1;
  }
  const odbc_connection* c = s->connection;
  if (c->flags & ODBC_AUTOCOMMIT) return 0;
  if (kind == SQL_ROLLBACK && c->txn_capable == 0) return 0;
  const SQLRETURN rc = SQLTransact(c->env, c->dbc, kind);
  sv_set_last_error(rc);
  if (SQL_SUCCEEDED(rc)) return 0;
  odbc_report_error(function, s, c->env, c->dbc, SQL_NULL_HSTMT, label, nullptr);
  return -1;
}

}  // namespace

// 0 when the connection is connected and probed, else -1 with the failure reported.
int odbc_connect(odbc_session* s, odbc_connection* c, std::string_view text) {
  if (!c->connected) {
    if (!odbc_ok(driver_connect(c, text))) {
      odbc_report_connection(FNC_HS_OPEN, s, c, false, "SQLDriverConnect");
      return -1;
    }
    // The SQLite ODBC driver reads a query's whole result into memory when it executes it, unless
    // its step mode is on (it then reads the rows as they are fetched); that mode is an attribute
    // of the connection string only, so the connection is made again with it.
    SQLRETURN name_rc = SQL_SUCCESS;
    const std::string driver = odbc_info_text(c->dbc, SQL_DRIVER_NAME, &name_rc);
    if ((string_starts_nocase(driver, "sqlite3odbc") || string_starts_nocase(driver, "libsqlite3odbc")) &&
        !has_key(text, "StepAPI")) {
      SQLDisconnect(c->dbc);
      if (!odbc_ok(driver_connect(c, text, ";StepAPI=1"))) {
        odbc_report_connection(FNC_HS_OPEN, s, c, false, "SQLDriverConnect");
        return -1;
      }
    }
    const odbc_module& m = odbc_state();
    if (m.timeout > 0) SQLSetConnectOption(c->dbc, SQL_ATTR_CONNECTION_TIMEOUT, static_cast<SQLULEN>(m.timeout));
    if (SQL_SUCCEEDED(SQLSetConnectOption(c->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON))) c->flags |= ODBC_AUTOCOMMIT;
    if (c->psqlodbc) odbc_fetch_in_pieces(c);  // a clone: the probe of its original named the driver
    if (std::FILE* log = log_line_file()) {
      std::fputs((c->flags & ODBC_AUTOCOMMIT) ? "...ODBC or SRVR allows AUTOCOMMIT !\n"
                                               : "...ODBC or SRVR DOSEN'T allow AUTOCOMMIT !\n",
                 log);
      std::fflush(log);
    }
    c->connected = true;
    sv_set_last_error(0);
  }
  if (!c->probed) {
    if (odbc_probe(s, c) != 1) return -1;
    c->probed = true;
  }
  if (!s->connection) s->connection = c;
  return 0;
}

namespace {

// A connection record with its ODBC connection (the environment made first when there is none);
// null, reported, when either could not be had.
std::unique_ptr<odbc_connection> connection_record(odbc_session* s, std::string_view text) {
  odbc_module& m = odbc_state();
  auto c = std::unique_ptr<odbc_connection>(new (std::nothrow) odbc_connection);
  if (!c) {
    sv_memory_refused();
    return nullptr;
  }
  if (m.env == SQL_NULL_HENV && !SQL_SUCCEEDED(SQLAllocEnv(&m.env))) {
    m.env = SQL_NULL_HENV;
    sv_memory_refused();
    return nullptr;
  }
  c->env = m.env;
  if (!odbc_ok(SQLAllocConnect(m.env, &c->dbc))) {
    c->dbc = SQL_NULL_HDBC;
    odbc_report_connection(FNC_HS_OPEN, s, c.get(), false, "SQLAllocConnect");
    return nullptr;
  }
  c->text_digest = os_secret_digest(text);
  return c;
}

// A copy of what the probe learnt of the connection, on a new ODBC connection of its own, connected
// and with its private statement; null, reported, when that could not be had.
std::unique_ptr<odbc_connection> cloned_record(odbc_session* s, const odbc_connection* from, std::string_view text) {
  auto c = std::unique_ptr<odbc_connection>(new (std::nothrow) odbc_connection(*from));
  if (!c) {
    sv_memory_refused();
    return nullptr;
  }
  c->dbc = SQL_NULL_HDBC;
  c->own = SQL_NULL_HSTMT;
  c->users.clear();
  c->connected = false;
  bool made = odbc_ok(SQLAllocConnect(c->env, &c->dbc));
  if (!made) c->dbc = SQL_NULL_HDBC;
  odbc_session* keep = s;
  odbc_connection* held = s->connection;
  bool connect_reported = false;
  if (made) {
    made = odbc_connect(keep, c.get(), text) == 0;
    connect_reported = !made;
  }
  s->connection = held;
  if (made) {
    made = odbc_ok(SQLAllocStmt(c->dbc, &c->own));
    if (!made) c->own = SQL_NULL_HSTMT;
    else odbc_set_statement_options(c->own);
  }
  if (!made) {
    // A connect that failed was reported already: its line is written before this report
    // replaces it.
    if (connect_reported) sv_log_failure(s, FNC_HS_OPEN);
    odbc_report_connection(FNC_HS_OPEN, s, c.get(), false, "SQLAllocConnect");
    if (c->own != SQL_NULL_HSTMT) SQLFreeStmt(c->own, SQL_DROP);
    if (c->dbc != SQL_NULL_HDBC) {
      if (c->connected) SQLDisconnect(c->dbc);
      SQLFreeConnect(c->dbc);
    }
    return nullptr;
  }
  return c;
}

}  // namespace

// A new connection record in the list's head, connected and probed when that worked; null when
// no record could be made.
odbc_connection* odbc_new_connection(odbc_session* s, std::string_view text) {
  odbc_connection* c = sv_login_make(odbc_state().connections, [&] { return connection_record(s, text); },
                                     sv_memory_refused);
  if (!c) return nullptr;
  s->connection = c;
  odbc_connect(s, c, text);
  return c;
}

// A connection of its own for a READER session on a single-thread-select source: a copy of what
// the probe learnt on a new ODBC connection.
odbc_connection* odbc_clone_connection(odbc_session* s, const odbc_connection* from, std::string_view text) {
  return sv_login_make(odbc_state().connections, [&] { return cloned_record(s, from, text); }, sv_memory_refused);
}

// The connection for the session: shared by string, cloned for a READER on a single-thread-select
// source, or new. Null when it could not be connected and probed.
odbc_connection* odbc_find_connection(odbc_session* s, std::string_view text, const std::string& session_name) {
  // A connection whose server went away is left to the sessions still on it.
  const uint64_t digest = os_secret_digest(text);
  odbc_connection* c = sv_login_find(
      odbc_state().connections, [&](const odbc_connection& each) { return each.text_digest == digest && !each.lost; });
  if (c && (!c->connected || !c->probed)) odbc_connect(s, c, text);
  if (c && c->connected && c->probed && string_equal_nocase(session_name, "READER") && (c->flags & ODBC_SINGLE_THREAD_SELECT)) {
    if (odbc_connection* clone = odbc_clone_connection(s, c, text)) {
      if (!sv_login_join(*clone, s)) {
        sv_memory_refused();
        return nullptr;
      }
      s->connection = clone;
      return clone;
    }
    c = nullptr;
  }
  if (!c) c = odbc_new_connection(s, text);
  if (!c || !c->connected || !c->probed) return nullptr;
  if (c->users.empty()) {
    struct function_bit {
      SQLUSMALLINT id;
      uint32_t bit;
    };
    static const function_bit functions[] = {{SQL_API_SQLEXTENDEDFETCH, ODBC_EXTENDED_FETCH},
                                             {SQL_API_SQLPARAMOPTIONS, ODBC_PARAM_OPTIONS},
                                             {SQL_API_SQLROWCOUNT, ODBC_ROW_COUNT},
                                             {SQL_API_SQLDESCRIBEPARAM, ODBC_DESCRIBE_PARAM},
                                             {SQL_API_SQLNUMPARAMS, ODBC_NUM_PARAMS}};
    for (const function_bit& f : functions) {
      SQLUSMALLINT supported = SQL_FALSE;
      if (SQL_SUCCEEDED(SQLGetFunctions(c->dbc, f.id, &supported)) && supported == SQL_TRUE) c->flags |= f.bit;
    }
  }
  if (!sv_login_join(*c, s)) {
    sv_memory_refused();
    return nullptr;
  }
  return c;
}

namespace {

// The open's work on the session record it made: null when it failed, the record deleted.
SVSESS* open_session(odbc_session* s, const connect_params& params) {
  if (params.target.empty()) {
    delete s;
    return nullptr;
  }
  if (params.target.size() > ODBC_CONNECT_MAX) {
    // Cut, it would name another data source: refused.
    sv_set_last_error(ODBC_OWN_KEY);
    odbc_report_error(FNC_HS_OPEN, s, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "ODBCERR_CONNLONG", nullptr);
    delete s;
    return nullptr;
  }
  s->name = params.client_name;
  s->client_name = s->name.c_str();
  odbc_connection* c = odbc_find_connection(s, params.target, params.database);
  if (!c) {
    delete s;
    return nullptr;
  }
  s->connection = c;
  sv_server_kind(s);
  sv_set_last_error(0);
  return s;
}

}  // namespace

SVSESS* sv_open(const connect_params& params) {
  sv_set_last_error(0);
  auto* s = new (std::nothrow) odbc_session();
  if (!s) {
    sv_memory_refused();
    return nullptr;
  }
  return sv_memory_guarded([&] { return open_session(s, params); }, [&]() -> SVSESS* {
    // A session that joined its connection leaves it as a close does.
    if (s->connection) {
      sv_close(s);
      sv_memory_refused();
    } else {
      delete s;
    }
    return nullptr;
  });
}

uint16_t sv_server_kind(SVSESS* session) {
  if (!session) return 0;
  if (session->server_kind != 0) return session->server_kind;
  const auto* s = static_cast<const odbc_session*>(session);
  uint16_t kind = 0x6000;
  const uint32_t flags = s->connection ? s->connection->flags : 0;
  if (flags & ODBC_AUTOCOMMIT) kind += 0x04;
  if (flags & ODBC_COMMIT_CLOSES) kind += 0x02;
  static const struct {
    uint32_t bit;
    uint16_t add;
  } products[] = {{ODBC_MS_SQL_SERVER, 0x030C}, {ODBC_SQL_SERVER, 0x020C}, {ODBC_DB2, 0x0104},
                  {ODBC_ORACLE, 0x0420},        {ODBC_INFORMIX, 0x0504},   {ODBC_ACCESS, 0x0604},
                  {ODBC_INTERBASE, 0x0704},     {ODBC_POSTGRESQL, 0x0804}, {ODBC_MYSQL, 0x0904}};
  for (const auto& p : products) {
    if (flags & p.bit) {
      kind += p.add;
      break;
    }
  }
  session->server_kind = kind;
  return kind;
}

int sv_close(SVSESS* session) {
  if (!session) return 0;
  sv_set_last_error(0);
  auto* s = static_cast<odbc_session*>(session);
  while (s->cursors) sv_close_cursor(s->cursors);
  if (odbc_connection* c = s->connection) {
    // A leave that memory refused keeps the connection for the program's end.
    sv_memory_guarded([&] {
      sv_login_leave(odbc_state().connections, c, s, [s](odbc_connection* last) { odbc_free_connection(s, last, true); });
    });
  }
  delete s;
  return 0;
}

void sv_shutdown() {
  odbc_module& m = odbc_state();
  auto& connections = m.connections.logins;
  while (!connections.empty()) {
    odbc_free_connection(nullptr, connections.front().get(), false);
    connections.pop_front();
  }
  if (m.env != SQL_NULL_HENV && odbc_ok(SQLFreeEnv(m.env))) m.env = SQL_NULL_HENV;
}

int sv_commit(SVSESS* session) {
  return sv_memory_guarded([&] { return transact(session, SQL_COMMIT, FNC_HS_COMM, "SQLTransact SQL_COMMIT"); }, -1);
}

int sv_rollback(SVSESS* session) {
  return sv_memory_guarded([&] { return transact(session, SQL_ROLLBACK, FNC_HS_ROLL, "SQLTransact SQL_ROLLBACK"); },
                           -1);
}
