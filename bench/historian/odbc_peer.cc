// The benchmark's ODBC peer: the historian's work done by a program that calls the ODBC driver
// itself, through the driver manager, with prepared statements and column-wise parameter arrays.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_table.h"

namespace {

// Every handle the peer holds, freed in reverse order when it ends.
struct odbc_session {
  // The destructor disconnects and frees the connection before freeing the environment it was
  // allocated from.
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  ~odbc_session() {
    if (dbc != SQL_NULL_HDBC) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

// Owns one statement handle for a scope and frees it at the end of that scope. Copying is deleted,
// so the handle is freed only once.
struct odbc_statement {
  SQLHSTMT h = SQL_NULL_HSTMT;
  explicit odbc_statement(SQLHDBC dbc) { SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h); }
  ~odbc_statement() {
    if (h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
  odbc_statement(const odbc_statement&) = delete;
  odbc_statement& operator=(const odbc_statement&) = delete;
};

// SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO. On failure, only the first diagnostic record
// is printed; state holds the five-character SQLSTATE plus its terminator.
bool odbc_ok(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
  if (SQL_SUCCEEDED(rc)) return true;
  SQLCHAR state[6] = {}, text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length);
  std::fprintf(stderr, "odbc: %s: %s %s\n", what, reinterpret_cast<char*>(state), reinterpret_cast<char*>(text));
  return false;
}

// Uses a one-off statement freed on return. With may_fail, a failure returns false without
// printing diagnostics.
bool odbc_run(SQLHDBC dbc, const char* sql, bool may_fail = false) {
  odbc_statement st(dbc);
  SQLRETURN rc = SQLExecDirect(st.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  return may_fail ? SQL_SUCCEEDED(rc) : odbc_ok(rc, SQL_HANDLE_STMT, st.h, sql);
}

// The DROP is allowed to fail, for when no table exists yet; only the CREATE TABLE and CREATE
// INDEX decide the result.
bool odbc_fresh_table(SQLHDBC dbc) {
  odbc_run(dbc, "DROP TABLE odbclog", true);
  return odbc_run(dbc, "CREATE TABLE odbclog (tag varchar(32) NOT NULL, time timestamp NOT NULL, value double precision)") &&
         odbc_run(dbc, "CREATE UNIQUE INDEX odbclog_key ON odbclog (tag, time)");
}

// Returns 0 when the query, the bind or the fetch fails, for example on a data source without
// pg_backend_pid(). With 0, no server side is measured.
long odbc_server_pid(SQLHDBC dbc) {
  odbc_statement st(dbc);
  SQLINTEGER pid = 0;
  SQLLEN length = 0;
  if (!SQL_SUCCEEDED(SQLExecDirect(st.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT pg_backend_pid()")), SQL_NTS)) ||
      !SQL_SUCCEEDED(SQLBindCol(st.h, 1, SQL_C_SLONG, &pid, 0, &length)) || !SQL_SUCCEEDED(SQLFetch(st.h)))
    return 0;
  return pid;
}

// Converts epoch seconds to UTC fields, leaving the fraction at 0; for example, 0 gives 1970-01-01
// 00:00:00.
SQL_TIMESTAMP_STRUCT timestamp_of(long long seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(tm.tm_year + 1900);
  ts.month = static_cast<SQLUSMALLINT>(tm.tm_mon + 1);
  ts.day = static_cast<SQLUSMALLINT>(tm.tm_mday);
  ts.hour = static_cast<SQLUSMALLINT>(tm.tm_hour);
  ts.minute = static_cast<SQLUSMALLINT>(tm.tm_min);
  ts.second = static_cast<SQLUSMALLINT>(tm.tm_sec);
  return ts;
}

// The prepared INSERT with its parameters bound column-wise to arrays of `size` rows.
struct insert_arrays {
  // Each tag takes a fixed slot of 32 characters plus a terminator in the flat tags buffer, so row
  // j starts at j * 33.
  static constexpr SQLLEN kTagWidth = 33;
  size_t size;
  std::vector<char> tags;
  std::vector<SQL_TIMESTAMP_STRUCT> times;
  std::vector<double> values;
  // SQL_NTS makes the driver read each tag up to its terminator. For the fixed-size time and
  // double values, 0 is not SQL_NULL_DATA, so every value is sent as it is.
  std::vector<SQLLEN> tag_lengths, time_lengths, value_lengths;
  // The driver fills these on SQLExecute: a status per row, and in processed the count of
  // parameter rows handled. Callers compare processed with 100.
  std::vector<SQLUSMALLINT> status;
  SQLULEN processed = 0;

  explicit insert_arrays(size_t n)
      : size(n), tags(n * kTagWidth), times(n), values(n), tag_lengths(n, SQL_NTS), time_lengths(n, 0),
        value_lengths(n, 0), status(n) {}

  // Binds column-wise: each parameter has its own array, and element j of every array forms row j.
  // The driver keeps the addresses of these vectors and of processed, so the object must stay in
  // place and its vectors must not be resized while the statement is executed.
  bool bind(SQLHSTMT h) {
    return odbc_ok(SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0),
                   SQL_HANDLE_STMT, h, "bind type") &&
           odbc_ok(SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(size), 0), SQL_HANDLE_STMT, h,
                   "paramset size") &&
           odbc_ok(SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0), SQL_HANDLE_STMT, h, "status") &&
           odbc_ok(SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_HANDLE_STMT, h, "processed") &&
           odbc_ok(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, tags.data(), kTagWidth,
                                    tag_lengths.data()),
                   SQL_HANDLE_STMT, h, "bind tag") &&
           odbc_ok(SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, times.data(),
                                    sizeof(SQL_TIMESTAMP_STRUCT), time_lengths.data()),
                   SQL_HANDLE_STMT, h, "bind time") &&
           odbc_ok(SQLBindParameter(h, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, values.data(), 0,
                                    value_lengths.data()),
                   SQL_HANDLE_STMT, h, "bind value");
  }
  // Copies rows[from] through rows[from + size - 1]; the caller keeps that range inside rows.
  // snprintf cuts a tag longer than 32 characters to fit its slot.
  void fill(const std::vector<taglog_row>& rows, size_t from) {
    for (size_t j = 0; j < size; ++j) {
      const taglog_row& r = rows[from + j];
      std::snprintf(&tags[j * kTagWidth], kTagWidth, "%s", r.tag.c_str());
      times[j] = timestamp_of(r.time);
      values[j] = r.value;
    }
  }
};

}  // namespace

void bench_odbc(std::vector<bench_line>& out, const std::string& connection, const std::vector<taglog_row>& rows) {
  odbc_session s;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &s.env)) ||
      !SQL_SUCCEEDED(SQLSetEnvAttr(s.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
      !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, s.env, &s.dbc))) {
    std::fprintf(stderr, "odbc: not measured: no environment\n");
    return;
  }
  if (!odbc_ok(SQLDriverConnect(s.dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection.c_str())),
                                SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
               SQL_HANDLE_DBC, s.dbc, "not measured: connect")) {
    // Frees the connection handle and nulls it, so the destructor does not disconnect a handle
    // that never connected.
    SQLFreeHandle(SQL_HANDLE_DBC, s.dbc);
    s.dbc = SQL_NULL_HDBC;
    return;
  }
  const char* system = "the ODBC driver alone";
  // The driver runs in this process: its CPU is the client's. The server's process, where the data
  // source tells it (PostgreSQL's pg_backend_pid()), is the other side.
  std::vector<bench_side> sides = {{"client", 0}};
  // When a server PID is known, the server side goes before the client side.
  if (long server = odbc_server_pid(s.dbc)) sides.insert(sides.begin(), {"server", pid_t(server)});
  const std::string insert = "INSERT INTO odbclog (tag, time, value) VALUES (?, ?, ?)";

  // Round trip: a prepared one-row SELECT, executed, its row fetched and the cursor closed.
  {
    odbc_statement st(s.dbc);
    SQLINTEGER one = 0;
    SQLLEN length = 0;
    if (odbc_ok(SQLPrepare(st.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS), SQL_HANDLE_STMT,
                st.h, "prepare SELECT 1") &&
        odbc_ok(SQLBindCol(st.h, 1, SQL_C_SLONG, &one, 0, &length), SQL_HANDLE_STMT, st.h, "bind column")) {
      const int n = 20000;
      int got = 0;
      bench_phase phase("odbc round trip", sides);
      for (int i = 0; i < n; ++i) {
        if (!SQL_SUCCEEDED(SQLExecute(st.h))) break;
        // Counts only successful fetches, and the line is added only when all n succeeded. Closing
        // the cursor lets the statement be executed again.
        got += SQL_SUCCEEDED(SQLFetch(st.h));
        SQLCloseCursor(st.h);
      }
      bench_result r = phase.finish(got);
      if (got == n)
        out.push_back(bench_rate_line("request round trip", std::string(system) + ", prepared SELECT 1, fetched", r,
                                      "round trips/s"));
    }
  }
  // Logging: one row per SQLExecute, autocommit (the driver's default).
  if (odbc_fresh_table(s.dbc)) {
    odbc_statement st(s.dbc);
    insert_arrays a(1);
    // At most 10000 rows, one per SQLExecute, each copied into the one-row arrays first.
    const size_t n = std::min<size_t>(rows.size(), 10000);
    if (odbc_ok(SQLPrepare(st.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(insert.c_str())), SQL_NTS), SQL_HANDLE_STMT,
                st.h, "prepare insert") &&
        a.bind(st.h)) {
      size_t done = 0;
      bench_phase phase("odbc log 1", sides);
      for (; done < n; ++done) {
        a.fill(rows, done);
        if (!odbc_ok(SQLExecute(st.h), SQL_HANDLE_STMT, st.h, "insert")) break;
      }
      bench_result r = phase.finish(double(done));
      if (done == n)
        out.push_back(bench_rate_line("log rows, 1 per request", std::string(system) + ", prepared INSERT, autocommit", r,
                                      "rows/s"));
    }
  }
  // Logging: a parameter array of 100 rows per SQLExecute, autocommit; then each array in a
  // transaction of its own (autocommit off, a commit after each), as the historian sends them;
  // then the same on a statement whose first execution ran a single row, which psqlODBC prepares
  // on the server and then runs every row of an array on separately.
  struct array_variant {
    const char* phase;
    const char* line;
    bool own_transaction;
    bool single_first;
  };
  // The variants run in this order, each on a freshly made table. A failed setup breaks out and
  // skips the remaining variants.
  const array_variant variants[] = {
      {"odbc log 100", ", autocommit", false, false},
      {"odbc log 100 transaction", ", a transaction each", true, false},
      {"odbc log 100 after one row", ", a transaction each, after a one-row execution", true, true},
  };
  for (const array_variant& v : variants) {
    if (!odbc_fresh_table(s.dbc)) break;
    odbc_statement st(s.dbc);
    insert_arrays a(100);
    if (!odbc_ok(SQLPrepare(st.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(insert.c_str())), SQL_NTS),
                 SQL_HANDLE_STMT, st.h, "prepare insert") ||
        !a.bind(st.h))
      break;
    size_t first = 0;
    if (v.single_first) {
      // The first row alone; the arrays start after the first 100 rows.
      a.fill(rows, 0);
      // The set size drops to 1 for the first execution, so only row 0 is inserted, and is then
      // restored to 100. The arrays start at row 100, so rows 1 to 99 are never logged, and row 0
      // is not inserted again where the unique index would reject it.
      if (!odbc_ok(SQLSetStmtAttr(st.h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_HANDLE_STMT,
                   st.h, "paramset size") ||
          !odbc_ok(SQLExecute(st.h), SQL_HANDLE_STMT, st.h, "insert") ||
          !odbc_ok(SQLSetStmtAttr(st.h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(a.size), 0),
                   SQL_HANDLE_STMT, st.h, "paramset size"))
        break;
      first = 100;
    }
    if (v.own_transaction &&
        !odbc_ok(SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                 SQL_HANDLE_DBC, s.dbc, "autocommit off"))
      break;
    size_t done = 0;
    bool ok = true;
    bench_phase phase(v.phase, sides);
    // Only whole arrays are sent. With 250 rows from 0, arrays start at 0 and 100 and the last 50
    // rows are left out; with 150 rows after a one-row start, no array fits and done stays 0.
    for (size_t i = first; i + 100 <= rows.size() && ok; i += 100) {
      a.fill(rows, i);
      // A request counts only if it succeeded, all 100 rows were processed and, in a transaction
      // variant, the commit succeeded; the first failure stops the loop.
      ok = odbc_ok(SQLExecute(st.h), SQL_HANDLE_STMT, st.h, "insert array") && a.processed == 100 &&
           (!v.own_transaction || odbc_ok(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_HANDLE_DBC, s.dbc, "commit"));
      if (ok) done += 100;
    }
    bench_result r = phase.finish(double(done));
    // Autocommit is switched back on whatever the outcome, so the next variant and the final DROP
    // run in autocommit.
    if (v.own_transaction) SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    // A run that completed but stored nothing is reported as left out; a failed run adds no line.
    if (ok && done)
      out.push_back(bench_rate_line("log rows, 100 per batch",
                                    std::string(system) + ", prepared INSERT, array of 100" + v.line, r, "rows/s"));
    else if (ok)
      out.push_back(bench_left_out("log rows, 100 per batch", std::string(system) + ", prepared INSERT, array of 100" + v.line,
                                   "fewer than 100 rows"));
  }
  // The table is dropped at the end, and a failure here is ignored.
  odbc_run(s.dbc, "DROP TABLE odbclog", true);
}
