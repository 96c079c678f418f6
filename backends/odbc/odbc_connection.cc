// Data-source connections: one ODBC connection per distinct connection string, shared by every
// session opened on it, and the capability probe that learns what the driver and its product can
// do when a connection is first made.
#include "backends/odbc/odbc_connection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "backends/odbc/odbc_duplicate.h"
#include "backends/odbc/odbc_report.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/ini_file.h"
#include "lib/log_file.h"
#include "lib/msg_format.h"
#include "lib/string_helpers.h"

odbc_module& odbc_state() {
  static odbc_module m;
  return m;
}

namespace {

constexpr char kDuplicateKey[] = "IllegalDuplicateKey";
constexpr char kSingleThreadSelect[] = "SingleThreadSelect";

// Every call stores its code; true when it succeeded (with or without info).
bool ok(SQLRETURN rc) {
  sv_set_last_error(rc);
  return SQL_SUCCEEDED(rc);
}

void report(int function, const odbc_session* s, const odbc_connection* c, bool with_statement, const char* label) {
  odbc_report_error(function, s, c ? c->env : SQL_NULL_HENV, c ? c->dbc : SQL_NULL_HDBC,
                    c && with_statement ? c->own : SQL_NULL_HSTMT, label, nullptr);
}

uint32_t product_bit(const std::string& dbms) {
  if (dbms.rfind("DB2", 0) == 0) return ODBC_DB2;
  if (dbms == "SQL Server") return ODBC_SQL_SERVER;
  if (dbms == "Microsoft SQL Server") return ODBC_MS_SQL_SERVER;
  if (dbms == "Oracle" || dbms == "Oracle7" || dbms == "Oracle8" || dbms == "Oracle 8") return ODBC_ORACLE;
  if (dbms == "Informix") return ODBC_INFORMIX;
  if (dbms == "ACCESS") return ODBC_ACCESS;
  if (dbms == "InterBase") return ODBC_INTERBASE;
  if (dbms == "PostgreSQL") return ODBC_POSTGRESQL;
  if (dbms == "MySQL") return ODBC_MYSQL;
  return 0;
}

void reset_own(odbc_connection* c) { odbc_reset_own(c); }

uint16_t info_u16(SQLHDBC dbc, SQLUSMALLINT type, SQLRETURN* rc) {
  SQLUSMALLINT value = 0;
  *rc = SQLGetInfo(dbc, type, &value, sizeof value, nullptr);
  sv_set_last_error(*rc);
  return *rc == SQL_ERROR ? 0 : value;
}

std::string info_text(SQLHDBC dbc, SQLUSMALLINT type, SQLRETURN* rc) {
  char buffer[128] = {};
  SQLSMALLINT length = 0;
  *rc = SQLGetInfo(dbc, type, buffer, sizeof buffer, &length);
  sv_set_last_error(*rc);
  if (*rc == SQL_ERROR || length <= 0) return {};
  return std::string(buffer, strnlen(buffer, sizeof buffer - 1));
}

SQLRETURN driver_connect(odbc_connection* c, std::string text) {
  SQLCHAR out[1024] = {};
  SQLSMALLINT out_length = 0;
  return SQLDriverConnect(c->dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, out, sizeof out,
                          &out_length, SQL_DRIVER_NOPROMPT);
}

// Whether the connection string gives the key (any case) a value.
bool has_key(const std::string& text, const char* key) {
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

// The failure ending of the probe: the connection does not have what the historian needs.
int probe_refused(odbc_session* s, odbc_connection* c) {
  sv_set_last_error(ODBC_OWN_KEY);
  report(FNC_HS_OPEN, s, c, true, "ODBCERR_NOCONFORM");
  reset_own(c);
  return 0;
}

// A probe step failed with the driver's own report: the probe ends as refused, and the driver's
// report is written to the log in the line after the refusal's, so that its cause is not lost.
int probe_failed(odbc_session* s, odbc_connection* c) {
  const int32_t code = sv_last_error;
  const std::string text = sv_errmsg(s, code);
  const sv_error_context context = sv_error_line(s, code);
  const bool logged = context.logged;
  const std::string statement = context.statement ? context.statement : "";
  const std::string client = context.client ? context.client : "";
  const int function = context.function != 0 ? context.function : FNC_HS_OPEN;
  const bool has_statement = context.statement != nullptr;
  probe_refused(s, c);
  sv_log_failure(s, FNC_HS_OPEN);
  sv_in_hand().logged = false;  // written: the core that takes the refusal writes it no more
  if (logged)
    sv_write_error_line(function, has_statement ? statement.c_str() : nullptr, code, text.c_str(),
                        client.empty() ? nullptr : client.c_str());
  return 0;
}

// The data source's types from SQLGetTypeInfo, without auto-increment types, at most 50.
bool read_types(odbc_session* s, odbc_connection* c) {
  SQLRETURN rc = odbc_retry([&] { return SQLGetTypeInfo(c->own, SQL_ALL_TYPES); });
  if (!ok(rc)) {
    report(FNC_HS_OPEN, s, c, true, "SQLGetTypeInfo SQL_ALL_TYPES");
    return false;
  }
  char name[ODBC_TYPE_NAME_MAX + 1] = {};
  SQLSMALLINT data_type = 0;
  char params[128] = {};
  SQLLEN name_ind = 0, type_ind = 0, params_ind = 0, auto_ind = 0;
  SQLSMALLINT auto_increment = 0;
  struct bind_step {
    SQLUSMALLINT column;
    SQLSMALLINT c_type;
    SQLPOINTER target;
    SQLLEN size;
    SQLLEN* ind;
    const char* label;
  };
  const bind_step binds[] = {
      {1, SQL_C_CHAR, name, sizeof name, &name_ind, "SQLBindCol 1, SQL_C_CHAR"},
      {2, SQL_C_SHORT, &data_type, 0, &type_ind, "SQLBindCol 2, SQL_C_SHORT"},
      {6, SQL_C_CHAR, params, sizeof params, &params_ind, "SQLBindCol 6, SQL_C_CHAR"},
      {12, SQL_C_SHORT, &auto_increment, 0, &auto_ind, "SQLBindCol 12, SQL_C_SHORT"},
  };
  for (const bind_step& b : binds) {
    if (!ok(SQLBindCol(c->own, b.column, b.c_type, b.target, b.size, b.ind))) {
      report(FNC_HS_OPEN, s, c, true, b.label);
      return false;
    }
  }
  c->types.clear();
  while (c->types.size() < ODBC_TYPE_ENTRIES) {
    auto_increment = 0;
    rc = odbc_retry([&] { return SQLFetch(c->own); });
    if (rc == SQL_NO_DATA_FOUND) break;
    if (!ok(rc)) {
      report(FNC_HS_OPEN, s, c, true, "SQLFetch");
      return false;
    }
    if (auto_ind != SQL_NULL_DATA && auto_increment != 0) continue;
    // A name that did not fit its field would be a wrong name: such a type is not offered.
    if (name_ind == SQL_NULL_DATA || name_ind > static_cast<SQLLEN>(ODBC_TYPE_NAME_MAX)) continue;
    odbc_type_entry e;
    e.sql_type = data_type;
    e.name = name;
    e.param_kind = params_ind == SQL_NULL_DATA ? 0 : odbc_param_kind(params);
    c->types.push_back(e);
  }
  sv_set_last_error(0);
  return true;
}

// 1 when the data source has what the historian needs, with its flags, type table and product
// keys learnt; 0 with the failure reported.
int odbc_probe(odbc_session* s, odbc_connection* c) {
  SQLRETURN rc = SQL_SUCCESS;
  const uint16_t conformance = info_u16(c->dbc, SQL_ODBC_API_CONFORMANCE, &rc);
  if (rc == SQL_ERROR) {
    // The driver's own error is the reply's cause.
    report(FNC_HS_OPEN, s, c, false, "SQLGetInfo SQL_ODBC_API_CONFORMANCE");
    return probe_failed(s, c);
  }
  if (conformance == SQL_OAC_NONE) return probe_refused(s, c);
  c->txn_capable = info_u16(c->dbc, SQL_TXN_CAPABLE, &rc);
  if (info_u16(c->dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &rc) != SQL_CB_PRESERVE ||
      info_u16(c->dbc, SQL_CURSOR_ROLLBACK_BEHAVIOR, &rc) != SQL_CB_PRESERVE)
    c->flags |= ODBC_COMMIT_CLOSES;
  const std::string procedures = info_text(c->dbc, SQL_PROCEDURES, &rc);
  if (!procedures.empty() && procedures[0] == 'Y') c->flags |= ODBC_PROCEDURES;

  if (c->own == SQL_NULL_HSTMT) {
    if (!ok(SQLAllocStmt(c->dbc, &c->own))) {
      c->own = SQL_NULL_HSTMT;
      report(FNC_HS_OPEN, s, c, false, "SQLAllocStmt");
      return probe_failed(s, c);
    }
    odbc_set_statement_options(c->own);
  }
  if (!read_types(s, c)) return probe_failed(s, c);
  reset_own(c);
  if (!s->connection) s->connection = c;

  sv_set_last_error(0);
  char dbms[128] = {};
  SQLSMALLINT length = 0;
  if (odbc_dbms_name(s, dbms, sizeof dbms, &length) != 0 || dbms[0] == '\0') {
    sv_set_last_error(0);
    report(FNC_HS_OPEN, s, c, false, "SQLGetInfo SQL_DBMS_NAME");
    return probe_refused(s, c);
  }
  c->dbms = dbms;
  c->flags |= product_bit(c->dbms);

  const std::string& ini = odbc_state().ini_file;
  std::string value;
  if (ini_file_read_key(ini.c_str(), c->dbms, kSingleThreadSelect, ini_names::whole, &value) && !value.empty() &&
      std::strchr("1TtYy", value[0]) != nullptr)
    c->flags |= ODBC_SINGLE_THREAD_SELECT;
  if (ini_file_read_key(ini.c_str(), c->dbms, kDuplicateKey, ini_names::whole, &value))
    c->learnt_duplicate = std::atoi(value.c_str());
  else
    odbc_probe_duplicate_key(s, c);

  const std::string driver = info_text(c->dbc, SQL_DRIVER_NAME, &rc);
  c->simba = string_starts_nocase(driver, "SIMBA.DLL");
  c->sqlsrv32 = string_starts_nocase(driver, "SQLSRV32.DLL");
  c->psqlodbc = string_starts_nocase(driver, "psqlodbc");
  if (c->psqlodbc) odbc_fetch_in_pieces(c);
  c->maodbc = string_starts_nocase(driver, "libmaodbc") || string_starts_nocase(driver, "maodbc");
  reset_own(c);
  sv_set_last_error(0);
  return 1;
}

// 0 when the connection is connected and probed, else -1 with the failure reported.
int odbc_connect(odbc_session* s, odbc_connection* c) {
  if (!c->connected) {
    if (!ok(driver_connect(c, c->text))) {
      report(FNC_HS_OPEN, s, c, false, "SQLDriverConnect");
      return -1;
    }
    // The SQLite ODBC driver reads a query's whole result into memory when it executes it, unless
    // its step mode is on (it then reads the rows as they are fetched); that mode is an attribute
    // of the connection string only, so the connection is made again with it.
    SQLRETURN name_rc = SQL_SUCCESS;
    const std::string driver = info_text(c->dbc, SQL_DRIVER_NAME, &name_rc);
    if ((string_starts_nocase(driver, "sqlite3odbc") || string_starts_nocase(driver, "libsqlite3odbc")) &&
        !has_key(c->text, "StepAPI")) {
      SQLDisconnect(c->dbc);
      if (!ok(driver_connect(c, c->text + ";StepAPI=1"))) {
        report(FNC_HS_OPEN, s, c, false, "SQLDriverConnect");
        return -1;
      }
    }
    const odbc_module& m = odbc_state();
    if (m.timeout > 0) SQLSetConnectOption(c->dbc, SQL_ATTR_CONNECTION_TIMEOUT, static_cast<SQLULEN>(m.timeout));
    if (SQL_SUCCEEDED(SQLSetConnectOption(c->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON))) c->flags |= ODBC_AUTOCOMMIT;
    if (c->psqlodbc) odbc_fetch_in_pieces(c);  // a clone: the probe of its original named the driver
    if (std::FILE* log = log_file()) {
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

// A new connection record in the list's head, connected and probed when that worked; null when
// no record could be made.
odbc_connection* odbc_new_connection(odbc_session* s, const std::string& text) {
  odbc_module& m = odbc_state();
  auto c = std::unique_ptr<odbc_connection>(new (std::nothrow) odbc_connection);
  if (!c) {
    sv_out_of_memory();
    return nullptr;
  }
  if (m.env == SQL_NULL_HENV && !SQL_SUCCEEDED(SQLAllocEnv(&m.env))) {
    m.env = SQL_NULL_HENV;
    sv_out_of_memory();
    return nullptr;
  }
  c->env = m.env;
  if (!ok(SQLAllocConnect(m.env, &c->dbc))) {
    c->dbc = SQL_NULL_HDBC;
    report(FNC_HS_OPEN, s, c.get(), false, "SQLAllocConnect");
    return nullptr;
  }
  c->text = text;
  odbc_connection* raw = c.get();
  m.connections.push_front(std::move(c));
  s->connection = raw;
  odbc_connect(s, raw);
  return raw;
}

// A connection of its own for a READER session on a single-thread-select source: a copy of what
// the probe learnt on a new ODBC connection.
odbc_connection* odbc_clone_connection(odbc_session* s, const odbc_connection* from) {
  auto c = std::unique_ptr<odbc_connection>(new (std::nothrow) odbc_connection(*from));
  if (!c) {
    sv_out_of_memory();
    return nullptr;
  }
  c->dbc = SQL_NULL_HDBC;
  c->own = SQL_NULL_HSTMT;
  c->users.clear();
  c->connected = false;
  bool made = ok(SQLAllocConnect(c->env, &c->dbc));
  if (!made) c->dbc = SQL_NULL_HDBC;
  odbc_session* keep = s;
  odbc_connection* held = s->connection;
  bool connect_reported = false;
  if (made) {
    made = odbc_connect(keep, c.get()) == 0;
    connect_reported = !made;
  }
  s->connection = held;
  if (made) {
    made = ok(SQLAllocStmt(c->dbc, &c->own));
    if (!made) c->own = SQL_NULL_HSTMT;
    else odbc_set_statement_options(c->own);
  }
  if (!made) {
    // A connect that failed was reported already: its line is written before this report
    // replaces it.
    if (connect_reported) sv_log_failure(s, FNC_HS_OPEN);
    report(FNC_HS_OPEN, s, c.get(), false, "SQLAllocConnect");
    if (c->own != SQL_NULL_HSTMT) SQLFreeStmt(c->own, SQL_DROP);
    if (c->dbc != SQL_NULL_HDBC) {
      if (c->connected) SQLDisconnect(c->dbc);
      SQLFreeConnect(c->dbc);
    }
    return nullptr;
  }
  odbc_connection* raw = c.get();
  odbc_state().connections.push_front(std::move(c));
  return raw;
}

bool equal_nocase(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && string_starts_nocase(a, b);
}

// The connection for the session: shared by string, cloned for a READER on a single-thread-select
// source, or new. Null when it could not be connected and probed.
odbc_connection* odbc_find_connection(odbc_session* s, const std::string& text, const std::string& session_name) {
  odbc_module& m = odbc_state();
  odbc_connection* c = nullptr;
  for (auto& each : m.connections) {
    // A connection whose server went away is left to the sessions still on it.
    if (each->text != text || each->lost) continue;
    c = each.get();
    if (!c->connected || !c->probed) odbc_connect(s, c);
    break;
  }
  if (c && c->connected && c->probed && equal_nocase(session_name, "READER") && (c->flags & ODBC_SINGLE_THREAD_SELECT)) {
    if (odbc_connection* clone = odbc_clone_connection(s, c)) {
      clone->users.insert(clone->users.begin(), s);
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
  c->users.insert(c->users.begin(), s);
  return c;
}

void free_connection_handles(odbc_session* s, odbc_connection* c, bool report_failures) {
  if (c->own != SQL_NULL_HSTMT) SQLFreeStmt(c->own, SQL_DROP);
  c->own = SQL_NULL_HSTMT;
  if (c->dbc == SQL_NULL_HDBC) return;
  // The first failure is the one reported and left in the last error: a refused free after a
  // refused disconnect only follows from it.
  const bool disconnected = !c->connected || ok(SQLDisconnect(c->dbc));
  if (!disconnected && report_failures) report(FNC_HS_CLOS, s, c, false, "SQLDisconnect");
  const int32_t kept = sv_last_error;
  if (!ok(SQLFreeConnect(c->dbc)) && disconnected && report_failures)
    report(FNC_HS_CLOS, s, c, false, "SQLFreeConnect");
  else if (!disconnected)
    sv_set_last_error(kept);
  c->dbc = SQL_NULL_HDBC;
}

}  // namespace

namespace {
constexpr SQLINTEGER PSQLODBC_USE_DECLAREFETCH = 65539;
constexpr SQLINTEGER PSQLODBC_FETCH = 65541;
constexpr int32_t PSQLODBC_FETCH_DEFAULT = 100;
}  // namespace

void odbc_fetch_in_pieces(odbc_connection* c) {
  SQLSetConnectAttr(c->dbc, PSQLODBC_USE_DECLAREFETCH, reinterpret_cast<SQLPOINTER>(SQLLEN{1}), 0);
  odbc_fetch_size(c, PSQLODBC_FETCH_DEFAULT);
}

void odbc_fetch_size(odbc_connection* c, int32_t rows) {
  if (!c->psqlodbc || rows <= 0) return;
  SQLSetConnectAttr(c->dbc, PSQLODBC_FETCH, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(rows)), 0);
}

void odbc_reset_own(odbc_connection* c) {
  if (c->own == SQL_NULL_HSTMT) return;
  SQLFreeStmt(c->own, SQL_CLOSE);
  SQLFreeStmt(c->own, SQL_UNBIND);
  SQLFreeStmt(c->own, SQL_RESET_PARAMS);
}

int odbc_dbms_name(const odbc_session* session, char* buffer, SQLSMALLINT size, SQLSMALLINT* length) {
  if (!session || !session->connection || !buffer || size < 1) return -1;
  const SQLRETURN rc = SQLGetInfo(session->connection->dbc, SQL_DBMS_NAME, buffer, size, length);
  sv_set_last_error(rc);
  return SQL_SUCCEEDED(rc) ? 0 : -1;
}

SVSESS* sv_open(const connect_params& params) {
  sv_set_last_error(0);
  auto* s = new (std::nothrow) odbc_session();
  if (!s) {
    sv_out_of_memory();
    return nullptr;
  }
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
  s->connect_text = c->text.c_str();
  sv_server_kind(s);
  sv_set_last_error(0);
  return s;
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
  odbc_connection* c = s->connection;
  if (c) {
    auto at = std::find(c->users.begin(), c->users.end(), s);
    if (at != c->users.end()) c->users.erase(at);
    if (c->users.empty()) {
      free_connection_handles(s, c, true);
      odbc_state().connections.remove_if([c](const std::unique_ptr<odbc_connection>& p) { return p.get() == c; });
    }
  }
  delete s;
  return 0;
}

void sv_shutdown() {
  odbc_module& m = odbc_state();
  while (!m.connections.empty()) {
    free_connection_handles(nullptr, m.connections.front().get(), false);
    m.connections.pop_front();
  }
  if (m.env != SQL_NULL_HENV && ok(SQLFreeEnv(m.env))) m.env = SQL_NULL_HENV;
}

void odbc_set_statement_options(SQLHSTMT stmt) {
  const odbc_module& m = odbc_state();
  if (m.keyset) SQLSetStmtOption(stmt, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
  if (m.timeout > 0)
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(m.timeout)), 0);
}
