// What the peers' lines share: a time as the SQL peers store it and the small calls around libpq and
// SQLite that check each statement's result.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "bench_table.h"

// "YYYY-MM-DD hh:mm:ss"
inline std::string taglog_time_text(long long seconds) { return taglog_time(seconds, "%Y-%m-%d %H:%M:%S"); }

inline bool pg_ok(PGresult* r, const char* what) {
  ExecStatusType st = PQresultStatus(r);
  bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "postgres: %s: %s", what, PQresultErrorMessage(r));
  PQclear(r);
  return ok;
}

inline bool pg_run(PGconn* c, const char* sql) { return pg_ok(PQexec(c, sql), sql); }

inline bool pg_fresh_table(PGconn* c) {
  return pg_run(c, "DROP TABLE IF EXISTS taglog") &&
         pg_run(c, "CREATE TABLE taglog (tag varchar(32) NOT NULL, time timestamp NOT NULL, value double precision)") &&
         pg_run(c, "CREATE UNIQUE INDEX taglog_key ON taglog (tag, time)");
}

inline bool sq_run(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s: %s\n", sql, err ? err : "?");
  sqlite3_free(err);
  return false;
}
