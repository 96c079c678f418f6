// The benchmark's peers: a bare Unix-domain socket ping-pong, PostgreSQL through libpq and SQLite,
// doing the same work as the historian on the same rows.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench_table.h"
#include "peer_sql.h"


// Formats whose text runs past 31 characters do not fit the buffer; the time is broken down in
// UTC, so the text does not depend on the machine's time zone.
std::string taglog_time(long long seconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// Row i is tag i % 1000 at second start + i / 1000, so each second holds one row per tag in tag
// order; row 2345, for example, is tag 345 at start + 2.
std::vector<taglog_row> taglog_rows(size_t count) {
  std::vector<taglog_row> rows(count);
  const long long start = 1893456000;  // 2030-01-01, past the 32-bit seconds limit's year
  for (size_t i = 0; i < count; ++i) {
    char tag[40];
    std::snprintf(tag, sizeof tag, "PLANT.AREA%02zu.UNIT%03zu.VALUE.PV%06zu", (i % 1000) / 100, i % 1000, i % 1000);
    // The full name of tag 345 is "PLANT.AREA03.UNIT345.VALUE.PV000345", 35 characters; cutting it
    // to 32 drops the last three digits, but the UNIT number still keeps the 1000 tags apart.
    rows[i].tag = std::string(tag).substr(0, 32);
    rows[i].time = start + static_cast<long long>(i / 1000);
    // The product modulo 100000, divided by 100, gives a value from 0 to 999.99 in steps of 0.01.
    rows[i].value = static_cast<double>((i * 2654435761u) % 100000) / 100.0;
  }
  return rows;
}

// Relies on the layout of taglog_rows: a tag's k-th row sits at index k * 1000 + tag. With 200000
// rows, per_tag is 200 and a window may start at 0 to 100.
std::vector<range_query> range_queries(const std::vector<taglog_row>& rows, size_t count) {
  std::vector<range_query> out;
  const size_t tags = 1000;
  const size_t per_tag = rows.size() / tags;
  if (per_tag < 100) return out;
  for (size_t i = 0; i < count; ++i) {
    size_t tag = (i * 7919) % tags;
    // start runs from 0 to per_tag - 100, so start + 99 never passes the tag's last row.
    size_t start = (i * 104729) % (per_tag - 99);  // its window of 100 ends inside the tag's rows
    const taglog_row& first = rows[start * tags + tag];
    const taglog_row& last = rows[(start + 99) * tags + tag];
    // from and to are the times of the window's first and last rows; in the layout of taglog_rows
    // they lie 99 seconds apart and enclose 100 rows of the tag.
    out.push_back({first.tag, first.time, last.time});
  }
  return out;
}

// The forked child echoes each 64-byte message back. Both ends loop on read until all 64 bytes
// have arrived, because a stream socket may return fewer. Both processes are measured: pid 0 is
// the parent, and the child is measured by its pid.
void bench_socket_pingpong(std::vector<bench_line>& out, int round_trips) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    char buf[64];
    for (int i = 0; i < round_trips; ++i) {
      size_t got = 0;
      while (got < sizeof buf) {
        ssize_t n = read(fds[1], buf + got, sizeof buf - got);
        if (n <= 0) _exit(1);
        got += static_cast<size_t>(n);
      }
      if (write(fds[1], buf, sizeof buf) != sizeof buf) _exit(1);
    }
    _exit(0);
  }
  // Without closing its copy of the child's end, the parent would keep that end open and a read
  // would never see end-of-file after the child exits.
  close(fds[1]);
  char buf[64] = {};
  // The phase starts only after the fork and the closes, so their cost is not timed.
  bench_phase phase("socket", {{"parent", 0}, {"child", child}});
  for (int i = 0; i < round_trips; ++i) {
    if (write(fds[0], buf, sizeof buf) != sizeof buf) break;
    size_t got = 0;
    while (got < sizeof buf) {
      ssize_t n = read(fds[0], buf + got, sizeof buf - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  bench_result r = phase.finish(round_trips);
  // Closing before waitpid makes a child still blocked in read see end-of-file and exit, so the
  // wait cannot hang.
  close(fds[0]);
  waitpid(child, nullptr, 0);
  out.push_back(bench_rate_line("request round trip", "Unix socket, 64-byte ping-pong", r, "round trips/s"));
}


// Because the query runs on a connection of its own, pg_backend_pid() excludes that connection.
// The earliest backend_start wins. A failed connection or an empty result gives 0, and PQfinish
// still frees the connection object.
long postgres_other_backend(const std::string& conninfo) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  long pid = 0;
  if (PQstatus(c) == CONNECTION_OK) {
    PGresult* r = PQexec(c,
                         "SELECT pid FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> "
                         "pg_backend_pid() ORDER BY backend_start LIMIT 1");
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) pid = std::atol(PQgetvalue(r, 0, 0));
    PQclear(r);
  }
  PQfinish(c);
  return pid;
}

void bench_postgres(std::vector<bench_line>& out, const std::string& conninfo, const std::vector<taglog_row>& rows) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "postgres: not measured: %s", PQerrorMessage(c));
    PQfinish(c);
    return;
  }
  // An empty notice processor keeps server notices off stderr.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  const char* system = "PostgreSQL (Unix socket, fsync off)";
  // The server side is the backend process that serves this connection; the client side is this
  // process.
  const std::vector<bench_side> sides = {{"server", pid_t(PQbackendPID(c))}, {"client", 0}};
  // Round trip: a prepared SELECT 1.
  if (pg_ok(PQprepare(c, "one", "SELECT 1", 0, nullptr), "prepare")) {
    const int n = 20000;
    bench_phase phase("postgres round trip", sides);
    for (int i = 0; i < n; ++i) PQclear(PQexecPrepared(c, "one", 0, nullptr, nullptr, nullptr, 0));
    out.push_back(bench_rate_line("request round trip", std::string(system) + ", prepared SELECT 1", phase.finish(n),
                                  "round trips/s"));
  }
  // Logging: 100 prepared INSERTs per transaction.
  if (pg_fresh_table(c) &&
      pg_ok(PQprepare(c, "ins", "INSERT INTO taglog VALUES ($1, $2, $3)", 0, nullptr), "prepare insert")) {
    bench_phase phase("postgres log 100 transaction", sides);
    // Each transaction holds 100 rows, the last one possibly fewer; the phase counts every row.
    for (size_t i = 0; i < rows.size(); i += 100) {
      pg_run(c, "BEGIN");
      for (size_t j = i; j < i + 100 && j < rows.size(); ++j) {
        std::string t = taglog_time_text(rows[j].time), v = std::to_string(rows[j].value);
        const char* params[3] = {rows[j].tag.c_str(), t.c_str(), v.c_str()};
        PQclear(PQexecPrepared(c, "ins", 3, params, nullptr, nullptr, 0));
      }
      pg_run(c, "COMMIT");
    }
    out.push_back(bench_rate_line("log rows, 100 per batch", std::string(system) + ", 100 prepared INSERTs a transaction",
                                  phase.finish(double(rows.size())), "rows/s"));
  }
  // Logging: one row per statement, each its own transaction.
  if (pg_fresh_table(c)) {
    // This phase reuses the statement "ins" prepared in the block before, so it works only if that
    // prepare succeeded.
    const size_t n = std::min<size_t>(rows.size(), 20000);
    bench_phase phase("postgres log 1", sides);
    for (size_t j = 0; j < n; ++j) {
      std::string t = taglog_time_text(rows[j].time), v = std::to_string(rows[j].value);
      const char* params[3] = {rows[j].tag.c_str(), t.c_str(), v.c_str()};
      PQclear(PQexecPrepared(c, "ins", 3, params, nullptr, nullptr, 0));
    }
    out.push_back(bench_rate_line("log rows, 1 per request", std::string(system) + ", prepared INSERT, autocommit",
                                  phase.finish(double(n)), "rows/s"));
  }
  // Logging: one 100-row INSERT statement.
  std::string multi = "INSERT INTO taglog VALUES ";
  // Row j gets the placeholders $(3j+1) to $(3j+3): "($1, $2, $3)", then ", ($4, $5, $6)", and so
  // on up to $300.
  for (int j = 0; j < 100; ++j)
    multi += (j ? ", ($" : "($") + std::to_string(3 * j + 1) + ", $" + std::to_string(3 * j + 2) + ", $" +
             std::to_string(3 * j + 3) + ")";
  if (pg_fresh_table(c) && pg_ok(PQprepare(c, "ins100", multi.c_str(), 0, nullptr), "prepare insert 100")) {
    bench_phase phase("postgres log 100 insert", sides);
    std::vector<std::string> texts(300);
    std::vector<const char*> params(300);
    size_t done = 0;
    // Only whole batches go in: with 250 rows, two statements run, done becomes 200, and the last
    // 50 rows are not sent.
    for (size_t i = 0; i + 100 <= rows.size(); i += 100) {
      for (size_t j = 0; j < 100; ++j) {
        texts[3 * j] = rows[i + j].tag;
        texts[3 * j + 1] = taglog_time_text(rows[i + j].time);
        texts[3 * j + 2] = std::to_string(rows[i + j].value);
      }
      // The pointers are taken only after all 300 texts are assigned, since assigning a string may
      // move its buffer.
      for (size_t k = 0; k < 300; ++k) params[k] = texts[k].c_str();
      PQclear(PQexecPrepared(c, "ins100", 300, params.data(), nullptr, nullptr, 0));
      done += 100;
    }
    bench_result r = phase.finish(double(done));
    if (done)
      out.push_back(bench_rate_line("log rows, 100 per batch", std::string(system) + ", one 100-row INSERT", r, "rows/s"));
    else
      out.push_back(bench_left_out("log rows, 100 per batch", std::string(system) + ", one 100-row INSERT",
                                   "fewer than 100 rows"));
  }
  // Indexed range SELECT over the rows just stored.
  if (pg_ok(PQprepare(c, "range",
                      "SELECT tag, time, value FROM taglog WHERE tag = $1 AND time BETWEEN $2 AND $3 ORDER BY time",
                      0, nullptr),
            "prepare range")) {
    // The rate counts rows fetched, up to 100 per query, rather than queries.
    std::vector<range_query> queries = range_queries(rows, 2000);
    long fetched = 0;
    bench_phase phase("postgres range", sides);
    for (const range_query& q : queries) {
      std::string from = taglog_time_text(q.from), to = taglog_time_text(q.to);
      const char* params[3] = {q.tag.c_str(), from.c_str(), to.c_str()};
      PGresult* r = PQexecPrepared(c, "range", 3, params, nullptr, nullptr, 0);
      fetched += PQntuples(r);
      PQclear(r);
    }
    bench_result r = phase.finish(double(fetched));
    if (!queries.empty()) out.push_back(bench_rate_line("indexed range SELECT", std::string(system), r, "rows fetched/s"));
    else out.push_back(bench_left_out("indexed range SELECT", system, kRangeNeedsRows));
  }
  PQfinish(c);
}


void bench_sqlite(std::vector<bench_line>& out, const std::string& dir, const std::vector<taglog_row>& rows) {
  std::string path = dir + "/taglog.sqlite";
  // Removing any old file makes each run start with an empty database; a file that does not exist
  // is not an error here.
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  // The handle is closed even after a failed open, because sqlite3_open may still have allocated
  // one.
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: not measured: cannot open %s\n", path.c_str());
    sqlite3_close(db);
    return;
  }
  const char* system = "SQLite (WAL, synchronous off)";
  // SQLite runs inside this process, so there is only one side to measure.
  const std::vector<bench_side> sides = {{"process", 0}};
  sqlite3_stmt* ins = nullptr;
  // The chain stops at the first failing step; ins then stays null, and finalizing a null
  // statement does nothing.
  if (sq_run(db, "PRAGMA journal_mode=WAL") && sq_run(db, "PRAGMA synchronous=OFF") &&
      sq_run(db, "CREATE TABLE taglog (tag TEXT NOT NULL, time TEXT NOT NULL, value REAL)") &&
      sq_run(db, "CREATE UNIQUE INDEX taglog_key ON taglog (tag, time)") &&
      sqlite3_prepare_v2(db, "INSERT INTO taglog VALUES (?, ?, ?)", -1, &ins, nullptr) == SQLITE_OK) {
    bench_phase phase("sqlite log 100", sides);
    for (size_t i = 0; i < rows.size(); i += 100) {
      sq_run(db, "BEGIN");
      for (size_t j = i; j < i + 100 && j < rows.size(); ++j) {
        std::string t = taglog_time_text(rows[j].time);
        // SQLITE_TRANSIENT makes SQLite copy the text, since t is destroyed at the end of each
        // iteration.
        sqlite3_bind_text(ins, 1, rows[j].tag.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, t.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 3, rows[j].value);
        sqlite3_step(ins);
        // Resetting lets the same statement run again with new bindings.
        sqlite3_reset(ins);
      }
      sq_run(db, "COMMIT");
    }
    out.push_back(bench_rate_line("log rows, 100 per batch", std::string(system) + ", 100 prepared INSERTs a transaction",
                                  phase.finish(double(rows.size())), "rows/s"));
  }
  sqlite3_finalize(ins);
  sqlite3_stmt* range = nullptr;
  // The range phase runs whether or not logging ran; if the table was never created, this prepare
  // fails and the phase is skipped.
  if (sqlite3_prepare_v2(db, "SELECT tag, time, value FROM taglog WHERE tag = ? AND time BETWEEN ? AND ? ORDER BY time",
                         -1, &range, nullptr) == SQLITE_OK) {
    std::vector<range_query> queries = range_queries(rows, 2000);
    long fetched = 0;
    bench_phase phase("sqlite range", sides);
    for (const range_query& q : queries) {
      std::string from = taglog_time_text(q.from), to = taglog_time_text(q.to);
      sqlite3_bind_text(range, 1, q.tag.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(range, 2, from.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(range, 3, to.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(range) == SQLITE_ROW) ++fetched;
      sqlite3_reset(range);
    }
    bench_result r = phase.finish(double(fetched));
    if (!queries.empty()) out.push_back(bench_rate_line("indexed range SELECT", std::string(system), r, "rows fetched/s"));
    else out.push_back(bench_left_out("indexed range SELECT", system, kRangeNeedsRows));
  }
  sqlite3_finalize(range);
  sqlite3_close(db);
  // The database file is deleted once the measurements are done.
  std::remove(path.c_str());
}
