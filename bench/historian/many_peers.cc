// The peers' many-client lines: PostgreSQL with one connection a client (each served by a server
// process of its own) and SQLite with one process a client on one WAL file, doing what the
// historian's clients do on the same rows.
#include <cstdio>
#include <string>
#include <vector>

#include "many_clients.h"
#include "peer_sql.h"

namespace {

// ---- PostgreSQL ----

PGconn* pg_client = nullptr;  // the forked client's own connection

// Setup prepares this as "range" on each client's connection; $2 and $3 take taglog_time_text
// strings, and BETWEEN keeps rows at both bounds.
const char* kPgRange = "SELECT tag, time, value FROM taglog WHERE tag = $1 AND time BETWEEN $2 AND $3 ORDER BY time";

// Builds a multi-row INSERT with three numbered placeholders per row, in tag, time, value order;
// for rows = 2 the text ends "VALUES ($1, $2, $3), ($4, $5, $6)". Setup prepares it for 1 and for
// 100 rows.
std::string pg_insert_text(int rows) {
  std::string text = "INSERT INTO taglog VALUES ";
  for (int j = 0; j < rows; ++j)
    text += (j ? ", ($" : "($") + std::to_string(3 * j + 1) + ", $" + std::to_string(3 * j + 2) + ", $" +
            std::to_string(3 * j + 3) + ")";
  return text;
}

// Flattens rows[at] through rows[at + per - 1] into text parameters. It picks "ins" for per == 1
// and "ins100" otherwise, so per must be 1 or 100 to match the parameter count of a prepared
// statement. Returns 0 on success and -1 on failure.
long pg_log(const std::vector<taglog_row>& rows, size_t at, size_t per) {
  std::vector<std::string> texts(3 * per);
  std::vector<const char*> params(3 * per);
  for (size_t j = 0; j < per; ++j) {
    texts[3 * j] = rows[at + j].tag;
    texts[3 * j + 1] = taglog_time_text(rows[at + j].time);
    texts[3 * j + 2] = std::to_string(rows[at + j].value);
  }
  // The pointers are taken only after every text is in place. The texts vector is not resized
  // afterwards, so each c_str() stays valid through PQexecPrepared.
  for (size_t k = 0; k < texts.size(); ++k) params[k] = texts[k].c_str();
  return pg_ok(PQexecPrepared(pg_client, per == 1 ? "ins" : "ins100", int(params.size()), params.data(), nullptr,
                              nullptr, 0),
               "insert")
             ? 0
             : -1;
}

// Counts the rows of the one result that PQexecPrepared returns. Any status other than
// PGRES_TUPLES_OK gives -1, and the result is cleared on both paths.
long pg_range(const range_query& q) {
  std::string from = taglog_time_text(q.from), to = taglog_time_text(q.to);
  const char* params[3] = {q.tag.c_str(), from.c_str(), to.c_str()};
  PGresult* r = PQexecPrepared(pg_client, "range", 3, params, nullptr, nullptr, 0);
  long got = PQresultStatus(r) == PGRES_TUPLES_OK ? PQntuples(r) : -1;
  PQclear(r);
  return got;
}

// ---- SQLite ----

sqlite3* sq_client = nullptr;
// Each is prepared once per forked client in setup and reset after each use, so it can be bound
// again for the next request.
sqlite3_stmt *sq_insert = nullptr, *sq_select = nullptr;

// A request of more than one row runs in one BEGIN IMMEDIATE transaction, which takes the write
// lock before the first insert. A one-row request runs in autocommit as its own transaction.
long sq_log(const std::vector<taglog_row>& rows, size_t at, size_t per) {
  if (per > 1 && !sq_run(sq_client, "BEGIN IMMEDIATE")) return -1;
  for (size_t j = at; j < at + per; ++j) {
    std::string t = taglog_time_text(rows[j].time);
    sqlite3_bind_text(sq_insert, 1, rows[j].tag.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(sq_insert, 2, t.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(sq_insert, 3, rows[j].value);
    int rc = sqlite3_step(sq_insert);
    // The reset comes before the result check, so the statement is ready again on the error path
    // too.
    sqlite3_reset(sq_insert);
    if (rc != SQLITE_DONE) {
      std::fprintf(stderr, "sqlite: insert: %s\n", sqlite3_errmsg(sq_client));
      // On a failed row the whole batch is rolled back, so a 100-row request is stored completely
      // or not at all.
      if (per > 1) sq_run(sq_client, "ROLLBACK");
      return -1;
    }
  }
  return per > 1 && !sq_run(sq_client, "COMMIT") ? -1 : 0;
}

// SQLITE_TRANSIENT makes SQLite copy the texts, because from and to are locals that end with this
// call. After the loop, rc is SQLITE_DONE only when every row was read; any other code gives -1.
long sq_range(const range_query& q) {
  std::string from = taglog_time_text(q.from), to = taglog_time_text(q.to);
  sqlite3_bind_text(sq_select, 1, q.tag.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(sq_select, 2, from.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(sq_select, 3, to.c_str(), -1, SQLITE_TRANSIENT);
  long got = 0;
  int rc;
  while ((rc = sqlite3_step(sq_select)) == SQLITE_ROW) ++got;
  sqlite3_reset(sq_select);
  return rc == SQLITE_DONE ? got : -1;
}

}  // namespace

// The parent makes the table on a connection of its own before any client is forked. Each client
// then opens its own connection in setup.
void bench_postgres_many(std::vector<bench_line>& out, const std::string& conninfo, const std::vector<taglog_row>& rows) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  const bool fresh = PQstatus(c) == CONNECTION_OK && pg_fresh_table(c);
  if (!fresh) std::fprintf(stderr, "postgres: many-client lines not measured: %s", PQerrorMessage(c));
  PQfinish(c);  // not carried into the forked clients
  if (!fresh) return;
  many_system p;
  p.system = "PostgreSQL (Unix socket, fsync off)";
  p.how1 = "prepared INSERT, autocommit";
  p.how100 = "one 100-row INSERT";
  p.clients = "connections";
  // Runs in each forked client. The backend PID goes into *server, so that client's server process
  // is measured. Notices are dropped, and the three statements are prepared on this connection.
  p.setup = [conninfo](int, long* server) {
    pg_client = PQconnectdb(conninfo.c_str());
    if (PQstatus(pg_client) != CONNECTION_OK) return false;
    PQsetNoticeProcessor(pg_client, [](void*, const char*) {}, nullptr);
    *server = PQbackendPID(pg_client);
    return pg_ok(PQprepare(pg_client, "ins", pg_insert_text(1).c_str(), 0, nullptr), "prepare") &&
           pg_ok(PQprepare(pg_client, "ins100", pg_insert_text(100).c_str(), 0, nullptr), "prepare") &&
           pg_ok(PQprepare(pg_client, "range", kPgRange, 0, nullptr), "prepare");
  };
  p.teardown = [] { PQfinish(pg_client); };
  p.log = pg_log;
  p.range = pg_range;
  p.perf = "postgres many";
  p.run(out, rows);
}

// Leftover database, -wal and -shm files are removed first, so the table is always made fresh.
// journal_mode=WAL is stored in the file, so the clients open it in WAL mode. synchronous is set
// per connection, so each client sets it in setup.
void bench_sqlite_many(std::vector<bench_line>& out, const std::string& dir, const std::vector<taglog_row>& rows) {
  const std::string path = dir + "/taglog-many.sqlite";
  for (const char* end : {"", "-wal", "-shm"}) std::remove((path + end).c_str());
  sqlite3* db = nullptr;
  bool made = sqlite3_open(path.c_str(), &db) == SQLITE_OK && sq_run(db, "PRAGMA journal_mode=WAL") &&
              sq_run(db, "CREATE TABLE taglog (tag TEXT NOT NULL, time TEXT NOT NULL, value REAL)") &&
              sq_run(db, "CREATE UNIQUE INDEX taglog_key ON taglog (tag, time)");
  sqlite3_close(db);
  if (!made) {
    std::fprintf(stderr, "sqlite: many-client lines not measured\n");
    return;
  }
  many_system p;
  p.system = "SQLite (WAL, synchronous off)";
  p.how1 = "INSERT, autocommit";
  p.how100 = "100 prepared INSERTs a transaction";
  p.clients = "processes";
  // Leaves *server untouched: SQLite runs inside each client process, so there is no server
  // process to measure.
  p.setup = [path](int, long*) {
    if (sqlite3_open(path.c_str(), &sq_client) != SQLITE_OK) return false;
    // A client that finds the database locked by another client's write retries for up to 10000 ms
    // before the statement fails with SQLITE_BUSY.
    sqlite3_busy_timeout(sq_client, 10000);
    return sq_run(sq_client, "PRAGMA synchronous=OFF") &&
           sqlite3_prepare_v2(sq_client, "INSERT INTO taglog VALUES (?, ?, ?)", -1, &sq_insert, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(sq_client,
                              "SELECT tag, time, value FROM taglog WHERE tag = ? AND time BETWEEN ? AND ? ORDER BY time",
                              -1, &sq_select, nullptr) == SQLITE_OK;
  };
  // Runs in each client before it ends. The statements are finalized before the connection is
  // closed.
  p.teardown = [] {
    sqlite3_finalize(sq_insert);
    sqlite3_finalize(sq_select);
    sqlite3_close(sq_client);
  };
  p.log = sq_log;
  p.range = sq_range;
  p.perf = "sqlite many";
  p.run(out, rows);
  // The files are removed again after the last phase.
  for (const char* end : {"", "-wal", "-shm"}) std::remove((path + end).c_str());
}
