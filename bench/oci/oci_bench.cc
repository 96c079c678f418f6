// The OCI layer beside libpq alone on one PostgreSQL server, phase by phase, as one table:
// rows per second of one-row inserts (each committed), of 100-row array inserts (each batch
// committed) and one-row fetch round trips by key, with the client's CPU time per row.
// A historian on the layer adds its own column to `peers` (see oci_peers.h).
//   oci_bench --admin CONNINFO --login USER/PASSWORD@NAME [--rows N] [--runs N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libpq-fe.h>
#include <string>
#include <vector>

#include "bench/oci/oci_peers.h"

namespace {

bool fresh_table(const std::string& conninfo) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  for (const char* sql : {"set client_min_messages = warning", "drop table if exists taglog",
                          "create table taglog (tag varchar(32) not null, time timestamp(0) not null, value numeric)",
                          "create unique index taglog_key on taglog (tag, time)"}) {
    if (!ok) break;
    PGresult* r = PQexec(c, sql);
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) std::fprintf(stderr, "oci_bench: %s", PQerrorMessage(c));
    PQclear(r);
  }
  PQfinish(c);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string user_conninfo, login;
  int rows = 20000, runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--conninfo") user_conninfo = argv[i + 1];  // the login's own database user, through libpq
    else if (a == "--login") login = argv[i + 1];
    else if (a == "--rows") rows = std::atoi(argv[i + 1]);
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
  }
  if (user_conninfo.empty() || login.empty()) {
    std::fprintf(stderr, "usage: oci_bench --conninfo CONNINFO --login USER/PASSWORD@NAME [--rows N] [--runs N]\n");
    return 2;
  }
  if (!fresh_table(user_conninfo)) return 1;
  bool ok_pq = false, ok_layer = false;
  std::vector<oci_bench_peer> peers;
  peers.push_back(oci_bench_libpq(user_conninfo, ok_pq));
  peers.push_back(oci_bench_layer(login, ok_layer));
  if (!ok_pq || !ok_layer) return 1;
  struct phase {
    const char* what;
    std::function<bench_result(const std::vector<oci_bench_row>&)> oci_bench_peer::*run;
    int rows;
  };
  const phase phases[] = {{"log rows/s, 1 row per execute", &oci_bench_peer::log_1, rows},
                          {"log rows/s, 100 rows per execute", &oci_bench_peer::log_100, rows * 5},
                          {"one-row fetch round trips/s", &oci_bench_peer::round_trip, rows}};
  std::printf("%-34s", "");
  for (const oci_bench_peer& p : peers) std::printf(" %28s", p.name.c_str());
  std::printf(" %14s\n", "layer / libpq");
  int next_row = 0;
  std::vector<oci_bench_row> stored;
  for (const phase& ph : phases) {
    std::vector<bench_median_result> med;
    for (oci_bench_peer& p : peers) {
      std::vector<bench_result> results;
      for (int r = 0; r < runs; ++r) {
        std::vector<oci_bench_row> rs;
        if (ph.run == &oci_bench_peer::round_trip) {
          rs = std::vector<oci_bench_row>(stored.begin(), stored.begin() + std::min<std::size_t>(stored.size(), std::size_t(ph.rows)));
        } else {
          rs = oci_bench_rows(ph.rows, next_row);
          next_row += ph.rows;
          if (stored.size() < std::size_t(rows)) stored.insert(stored.end(), rs.begin(), rs.end());
        }
        results.push_back((p.*ph.run)(rs));
      }
      med.push_back(bench_median_of(results));
    }
    std::printf("%-34s", ph.what);
    for (const bench_median_result& m : med) {
      char cell[64];
      std::snprintf(cell, sizeof cell, "%.0f (%s)", m.rate, bench_cpu_text(m.cpu).c_str());
      std::printf(" %28s", cell);
    }
    std::printf(" %13.0f%%\n", med[0].rate > 0 ? 100.0 * med[0].rate / med[1].rate - 100.0 : 0.0);
  }
  std::printf("(rows per second, the median of %d runs; in brackets the CPU time per row; last column: how much\n"
              " longer a row takes through the layer than through libpq alone)\n", runs);
  return 0;
}
