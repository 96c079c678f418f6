// The capability probe: what the driver and its product can do, asked when a connection is first
// made: the API conformance, the transactions and cursors' commit behaviour, the data source's
// types, the product's name and its keys of "vidud.ini" (learning the duplicate-key code when the
// file does not know it yet) and the driver's own ways.
#include "backends/odbc/odbc_probe.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "backends/odbc/odbc_connection.h"
#include "backends/odbc/odbc_duplicate.h"
#include "backends/odbc/odbc_module.h"
#include "backends/odbc/odbc_report.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/ini_file.h"
#include "lib/string_helpers.h"

namespace {

constexpr char kSingleThreadSelect[] = "SingleThreadSelect";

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

uint16_t info_u16(SQLHDBC dbc, SQLUSMALLINT type, SQLRETURN* rc) {
  SQLUSMALLINT value = 0;
  *rc = SQLGetInfo(dbc, type, &value, sizeof value, nullptr);
  sv_set_last_error(*rc);
  return *rc == SQL_ERROR ? 0 : value;
}

// The failure ending of the probe: the connection does not have what the historian needs.
int probe_refused(odbc_session* s, odbc_connection* c) {
  sv_set_last_error(ODBC_OWN_KEY);
  odbc_report_connection(FNC_HS_OPEN, s, c, true, "ODBCERR_NOCONFORM");
  odbc_reset_own(c);
  return 0;
}

// A probe step failed with the driver's own report: the probe ends as refused, and the driver's
// report is written to the log in the line after the refusal's, so that its cause is not lost.
// Both lines are written here, in that order; the core that takes the refusal writes none.
int probe_failed(odbc_session* s, odbc_connection* c) {
  const sv_report_kept driver = sv_report_keep();
  probe_refused(s, c);
  sv_log_failure(s, FNC_HS_OPEN);
  sv_in_hand().logged = false;  // its line is written
  // The driver's failure, passed over for the refusal that answers: its line after the refusal's.
  sv_report_aside(s, FNC_HS_OPEN, [&] {
    sv_report_restore(driver);
    return true;
  });
  return 0;
}

// The data source's types from SQLGetTypeInfo, without auto-increment types, at most 50.
bool read_types(odbc_session* s, odbc_connection* c) {
  SQLRETURN rc = odbc_retry([&] { return SQLGetTypeInfo(c->own, SQL_ALL_TYPES); });
  if (!odbc_ok(rc)) {
    odbc_report_connection(FNC_HS_OPEN, s, c, true, "SQLGetTypeInfo SQL_ALL_TYPES");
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
    if (!odbc_ok(SQLBindCol(c->own, b.column, b.c_type, b.target, b.size, b.ind))) {
      odbc_report_connection(FNC_HS_OPEN, s, c, true, b.label);
      return false;
    }
  }
  c->types.clear();
  while (c->types.size() < ODBC_TYPE_ENTRIES) {
    auto_increment = 0;
    rc = odbc_retry([&] { return SQLFetch(c->own); });
    if (rc == SQL_NO_DATA_FOUND) break;
    if (!odbc_ok(rc)) {
      odbc_report_connection(FNC_HS_OPEN, s, c, true, "SQLFetch");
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

}  // namespace

// 1 when the data source has what the historian needs, with its flags, type table and product
// keys learnt; 0 with the failure reported.
int odbc_probe(odbc_session* s, odbc_connection* c) {
  SQLRETURN rc = SQL_SUCCESS;
  const uint16_t conformance = info_u16(c->dbc, SQL_ODBC_API_CONFORMANCE, &rc);
  if (rc == SQL_ERROR) {
    // The driver's own error is the reply's cause.
    odbc_report_connection(FNC_HS_OPEN, s, c, false, "SQLGetInfo SQL_ODBC_API_CONFORMANCE");
    return probe_failed(s, c);
  }
  if (conformance == SQL_OAC_NONE) return probe_refused(s, c);
  c->txn_capable = info_u16(c->dbc, SQL_TXN_CAPABLE, &rc);
  if (info_u16(c->dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &rc) != SQL_CB_PRESERVE ||
      info_u16(c->dbc, SQL_CURSOR_ROLLBACK_BEHAVIOR, &rc) != SQL_CB_PRESERVE)
    c->flags |= ODBC_COMMIT_CLOSES;
  const std::string procedures = odbc_info_text(c->dbc, SQL_PROCEDURES, &rc);
  if (!procedures.empty() && procedures[0] == 'Y') c->flags |= ODBC_PROCEDURES;

  if (c->own == SQL_NULL_HSTMT) {
    if (!odbc_ok(SQLAllocStmt(c->dbc, &c->own))) {
      c->own = SQL_NULL_HSTMT;
      odbc_report_connection(FNC_HS_OPEN, s, c, false, "SQLAllocStmt");
      return probe_failed(s, c);
    }
    odbc_set_statement_options(c->own);
  }
  if (!read_types(s, c)) return probe_failed(s, c);
  odbc_reset_own(c);
  if (!s->connection) s->connection = c;

  sv_set_last_error(0);
  char dbms[128] = {};
  SQLSMALLINT length = 0;
  if (odbc_dbms_name(s, dbms, sizeof dbms, &length) != 0 || dbms[0] == '\0') {
    sv_set_last_error(0);
    odbc_report_connection(FNC_HS_OPEN, s, c, false, "SQLGetInfo SQL_DBMS_NAME");
    return probe_refused(s, c);
  }
  c->dbms = dbms;
  c->flags |= product_bit(c->dbms);

  const std::string& ini = odbc_state().ini_file;
  std::string value;
  if (ini_file_read_key(ini.c_str(), c->dbms, kSingleThreadSelect, ini_names::whole, &value) && !value.empty() &&
      std::strchr("1TtYy", value[0]) != nullptr)
    c->flags |= ODBC_SINGLE_THREAD_SELECT;
  if (ini_file_read_key(ini.c_str(), c->dbms, ODBC_DUPLICATE_KEY_NAME, ini_names::whole, &value))
    c->learnt_duplicate = std::atoi(value.c_str());
  else
    odbc_probe_duplicate_key(s, c);

  const std::string driver = odbc_info_text(c->dbc, SQL_DRIVER_NAME, &rc);
  c->simba = string_starts_nocase(driver, "SIMBA.DLL");
  c->sqlsrv32 = string_starts_nocase(driver, "SQLSRV32.DLL");
  c->psqlodbc = string_starts_nocase(driver, "psqlodbc");
  if (c->psqlodbc) odbc_fetch_in_pieces(c);
  c->maodbc = string_starts_nocase(driver, "libmaodbc") || string_starts_nocase(driver, "maodbc");
  odbc_reset_own(c);
  sv_set_last_error(0);
  return 1;
}
