// The duplicate-key test: on a product whose settings section does not yet say it, provoke one
// duplicate key on a scratch table VQ_TEST and learn the native code the product gives it, so that
// a general error with that code can be told to be a duplicate.
#include "backends/odbc/odbc_duplicate.h"

#include <string>

#include "backends/odbc/odbc_module.h"
#include "lib/ini_file.h"

namespace {

bool exec(odbc_connection* c, const std::string& sql) {
  std::string text = sql;
  const SQLRETURN rc = SQLExecDirect(c->own, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
  SQLFreeStmt(c->own, SQL_CLOSE);
  return SQL_SUCCEEDED(rc);
}

void commit(odbc_connection* c) { SQLTransact(c->env, c->dbc, SQL_COMMIT); }

// Runs sql, which is meant to fail; the native code of its first error (0 when it did not fail or
// the driver gave none), with the queue drained.
SQLINTEGER failing_native(odbc_connection* c, const std::string& sql) {
  std::string text = sql;
  const SQLRETURN rc = SQLExecDirect(c->own, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
  SQLINTEGER native = 0;
  if (rc == SQL_ERROR) {
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    SQLSMALLINT length = 0;
    if (SQLError(c->env, c->dbc, c->own, state, &native, message, sizeof message, &length) == SQL_SUCCESS) {
      for (int i = 0; i < 1000; ++i)
        if (SQLError(c->env, c->dbc, c->own, nullptr, nullptr, nullptr, 0, nullptr) != SQL_SUCCESS) break;
    }
  }
  SQLFreeStmt(c->own, SQL_CLOSE);
  return native;
}

void write_code(odbc_connection* c, long code) {
  ini_file_append_key(odbc_state().ini_file.c_str(), c->dbms, ODBC_DUPLICATE_KEY_NAME, std::to_string(code),
                      ini_names::whole);
}

}  // namespace

void odbc_probe_duplicate_key(odbc_session*, odbc_connection* c) {
  c->learnt_duplicate = 0;
  sv_set_last_error(0);
  const odbc_type_entry* text_type = nullptr;
  for (const odbc_type_entry& e : c->types) {
    if (e.sql_type == 0) break;
    if (e.sql_type == SQL_CHAR || e.sql_type == SQL_VARCHAR) {
      text_type = &e;
      break;
    }
  }
  const std::string create = text_type ? "CREATE TABLE VQ_TEST (FIELD_1 " + text_type->name + "(3))" : std::string();
  // A product without a text type, or one whose test table cannot be made, cannot be tested.
  if (create.empty() || create.size() > 127 || (SQLFreeStmt(c->own, SQL_CLOSE), !exec(c, create))) {
    sv_set_last_error(0);
    write_code(c, 0);
    return;
  }
  commit(c);
  const std::string insert = "INSERT INTO VQ_TEST (FIELD_1) VALUES ('AAA')";
  bool tested = exec(c, "CREATE UNIQUE INDEX VQ_UIDX ON VQ_TEST (FIELD_1)");
  if (tested) {
    commit(c);
    tested = exec(c, insert);
  }
  if (tested) {
    commit(c);
    const SQLINTEGER duplicate = failing_native(c, insert);
    commit(c);
    // A driver that gives every error the same native code cannot tell a duplicate by it: then
    // the SQLSTATE alone decides.
    const SQLINTEGER other = failing_native(c, "SELECT VQ_NO_SUCH_FIELD FROM VQ_TEST");
    commit(c);
    c->learnt_duplicate = duplicate != other ? duplicate : 0;
  }
  exec(c, "DROP TABLE VQ_TEST");
  commit(c);
  sv_set_last_error(0);
  write_code(c, c->learnt_duplicate);
}
