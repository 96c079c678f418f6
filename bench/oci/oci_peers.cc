/*
 * Builds the two peers the OCI benchmark compares and the rows both of them store. oci_bench_rows
 * makes rows purely from a row number, so a given number always yields the same key and value.
 * oci_bench_libpq and oci_bench_layer each connect, prepare an insert and a select by key once,
 * and return three closures that hold the connection state through a shared pointer: it outlives
 * the call and is released when the last closure is destroyed. The round-trip closures look up
 * rows that a log phase has already inserted, so they must run after one.
 */
#include "bench/oci/oci_peers.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/oci/oci.h"

// Rows are numbered from first, and each field is derived from that number.
std::vector<oci_bench_row> oci_bench_rows(int count, int first) {
  std::vector<oci_bench_row> rows(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    oci_bench_row& r = rows[std::size_t(i)];
    int n = first + i;
    std::snprintf(r.tag, sizeof r.tag, "PLANT.AREA%03d.TAG%05d", n % 1000, n % 100000);
    // For n = 90061 this gives day 2, hour 1, minute 1 and second 1. Tags repeat every 100000 rows
    // and times every 28·86400 rows, so the pair (tag, time) repeats only after 302400000 row
    // numbers and the unique index on taglog accepts every row.
    int day = 1 + (n / 86400) % 28, hour = (n / 3600) % 24, minute = (n / 60) % 60, second = n % 60;
    const unsigned char d[7] = {120, 126, 12, (unsigned char)day, (unsigned char)(hour + 1),
                                (unsigned char)(minute + 1), (unsigned char)(second + 1)};
    std::memcpy(r.date, d, 7);
    char t[32];
    // The text carries the same day and time as the date bytes, so libpq binds the same key that
    // the layer binds.
    std::snprintf(t, sizeof t, "2026-12-%02d %02d:%02d:%02d", day, hour, minute, second);
    r.time = t;
    r.value = n * 0.5;
  }
  return rows;
}

namespace {

// Accepts both command and query results, reports any other status, and always frees the result.
bool pg_ok(PGresult* r) {
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "libpq: %s", PQresultErrorMessage(r));
  PQclear(r);
  return ok;
}

// The backend's process id is handed to bench_phase as the "server" side, next to the "client"
// side with id 0.
pid_t server_pid(PGconn* c) { return pid_t(PQbackendPID(c)); }

}  // namespace

oci_bench_peer oci_bench_libpq(const std::string& conninfo, bool& ok) {
  // PQfinish is the deleter, so the connection closes once the last closure that copied c is gone.
  std::shared_ptr<PGconn> c(PQconnectdb(conninfo.c_str()), PQfinish);
  ok = PQstatus(c.get()) == CONNECTION_OK;
  if (!ok) {
    std::fprintf(stderr, "libpq: %s", PQerrorMessage(c.get()));
    return {};
  }
  // Both statements are prepared with no parameter types, so the server infers them from taglog's
  // columns.
  ok = pg_ok(PQprepare(c.get(), "ins", "insert into taglog values ($1, $2, $3)", 0, nullptr)) &&
       pg_ok(PQprepare(c.get(), "sel", "select tag, time, value from taglog where tag = $1 and time = $2", 0, nullptr));
  oci_bench_peer p;
  p.name = "libpq";
  std::vector<bench_side> sides = {{"server", server_pid(c.get())}, {"client", 0}};
  p.log_1 = [c, sides](const std::vector<oci_bench_row>& rows) {
    bench_phase ph("libpq log 1", sides);
    for (const oci_bench_row& r : rows) {
      std::string v = std::to_string(r.value);
      const char* vals[3] = {r.tag, r.time.c_str(), v.c_str()};
      // Outside any transaction, each insert commits on its own. The result is freed without being
      // checked.
      PQclear(PQexecPrepared(c.get(), "ins", 3, vals, nullptr, nullptr, 0));
    }
    return ph.finish(double(rows.size()));
  };
  p.log_100 = [c, sides](const std::vector<oci_bench_row>& rows) {
    bench_phase ph("libpq log 100", sides);
    PGconn* k = c.get();
    // Pipeline mode queues each batch of BEGIN, up to 100 inserts and COMMIT without waiting for
    // replies. The drain loop below then reads replies until the sync, so the next batch starts
    // with nothing pending.
    PQenterPipelineMode(k);
    // 250 rows make batches at 0, 100 and 200, and the last batch holds 50 rows.
    for (std::size_t i = 0; i < rows.size(); i += 100) {
      PQsendQueryParams(k, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0);
      std::vector<std::string> v;
      // Every value string is built before any c_str pointer is taken, so growing v cannot move a
      // string whose pointer is already in use.
      for (std::size_t j = i; j < i + 100 && j < rows.size(); ++j) v.push_back(std::to_string(rows[j].value));
      for (std::size_t j = i; j < i + 100 && j < rows.size(); ++j) {
        const char* vals[3] = {rows[j].tag, rows[j].time.c_str(), v[j - i].c_str()};
        PQsendQueryPrepared(k, "ins", 3, vals, nullptr, nullptr, 0);
      }
      PQsendQueryParams(k, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0);
      PQpipelineSync(k);
      for (;;) {
        PGresult* r = PQgetResult(k);
        // PQgetResult returns null between the replies of successive queued queries, so the loop
        // goes past these and stops only at the sync marker.
        if (!r) continue;
        bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (sync) break;
      }
    }
    // Leaving pipeline mode lets the later phases use plain PQexecPrepared on the same connection.
    PQexitPipelineMode(k);
    return ph.finish(double(rows.size()));
  };
  p.round_trip = [c, sides](const std::vector<oci_bench_row>& rows) {
    bench_phase ph("libpq round trip", sides);
    for (const oci_bench_row& r : rows) {
      const char* vals[2] = {r.tag, r.time.c_str()};
      PGresult* res = PQexecPrepared(c.get(), "sel", 2, vals, nullptr, nullptr, 0);
      // The unique key means a stored row should come back exactly once.
      if (PQntuples(res) != 1) std::fprintf(stderr, "libpq: a row not found\n");
      PQclear(res);
    }
    return ph.finish(double(rows.size()));
  };
  return p;
}

namespace {

// Heap-held through a shared pointer so the buffers keep one address: obndrn and odefin are given
// those addresses once, at setup. The destructor closes both cursors before logging off.
struct layer_state {
  lda_def lda{};
  uint8_t hda[OCI_HDA_SIZE]{};
  cda_def ins{}, sel{};
  // Bound arrays of 100 rows.
  char tag[100][33];
  unsigned char date[100][7];
  double value[100];
  // Receive the single fetched row.
  char out_tag[33];
  unsigned char out_date[7];
  double out_value;
  ~layer_state() {
    oclose(&ins);
    oclose(&sel);
    ologof(&lda);
  }
};

// Copies rows from..from+n-1 into slots 0..n-1; n must be at most 100. The whole 33-byte tag is
// copied, NUL included.
void fill(layer_state& s, const std::vector<oci_bench_row>& rows, std::size_t from, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    std::memcpy(s.tag[j], rows[from + j].tag, 33);
    std::memcpy(s.date[j], rows[from + j].date, 7);
    s.value[j] = rows[from + j].value;
  }
}

}  // namespace

oci_bench_peer oci_bench_layer(const std::string& login, bool& ok) {
  auto s = std::make_shared<layer_state>();
  // The && chain stops at the first failing call. The insert and the select bind the same tag and
  // date arrays, so fill serves both.
  ok = olog(&s->lda, s->hda, login.c_str(), -1, nullptr, -1, nullptr, -1, OCI_LM_DEFAULT) == 0 &&
       oopen(&s->ins, &s->lda, nullptr, -1, -1, nullptr, -1) == 0 &&
       oopen(&s->sel, &s->lda, nullptr, -1, -1, nullptr, -1) == 0 &&
       oparse(&s->ins, "insert into taglog values (:1, :2, :3)", -1, 0, 2) == 0 &&
       obndrn(&s->ins, 1, s->tag, 33, OCI_EXT_STRING, -1, nullptr, nullptr, -1, -1) == 0 &&
       obndrn(&s->ins, 2, s->date, 7, OCI_EXT_DATE, -1, nullptr, nullptr, -1, -1) == 0 &&
       obndrn(&s->ins, 3, s->value, 8, OCI_EXT_FLOAT, -1, nullptr, nullptr, -1, -1) == 0 &&
       oparse(&s->sel, "select tag, time, value from taglog where tag = :1 and time = :2", -1, 0, 2) == 0 &&
       obndrn(&s->sel, 1, s->tag, 33, OCI_EXT_STRING, -1, nullptr, nullptr, -1, -1) == 0 &&
       obndrn(&s->sel, 2, s->date, 7, OCI_EXT_DATE, -1, nullptr, nullptr, -1, -1) == 0 &&
       odefin(&s->sel, 1, s->out_tag, 33, OCI_EXT_STRING, -1, nullptr, nullptr, -1, -1, nullptr, nullptr) == 0 &&
       odefin(&s->sel, 2, s->out_date, 7, OCI_EXT_DATE, -1, nullptr, nullptr, -1, -1, nullptr, nullptr) == 0 &&
       odefin(&s->sel, 3, &s->out_value, 8, OCI_EXT_FLOAT, -1, nullptr, nullptr, -1, -1, nullptr, nullptr) == 0;
  if (!ok) {
    char m[200];
    // Reports the first nonzero return code, checking the insert cursor, then the select cursor,
    // then the login area.
    oerhms(&s->lda, s->ins.rc ? s->ins.rc : s->sel.rc ? s->sel.rc : s->lda.rc, m, sizeof m);
    std::fprintf(stderr, "layer: %s\n", m);
    return {};
  }
  oci_bench_peer p;
  p.name = "OCI layer";
  std::vector<bench_side> sides = {{"client", 0}};
  p.log_1 = [s, sides](const std::vector<oci_bench_row>& rows) {
    bench_phase ph("layer log 1", sides);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      fill(*s, rows, i, 1);
      // Because of ||, a failed execute skips the commit for that row.
      if (oexec(&s->ins) || ocom(&s->lda)) std::fprintf(stderr, "layer: insert failed (%d)\n", s->ins.rc);
    }
    return ph.finish(double(rows.size()));
  };
  p.log_100 = [s, sides](const std::vector<oci_bench_row>& rows) {
    bench_phase ph("layer log 100", sides);
    for (std::size_t i = 0; i < rows.size(); i += 100) {
      // The batch size is the smaller of 100 and the rows left, so 250 rows run as 100, 100 and
      // 50.
      std::size_t n = rows.size() - i < 100 ? rows.size() - i : 100;
      fill(*s, rows, i, n);
      if (oexn(&s->ins, int(n), 0) || ocom(&s->lda)) std::fprintf(stderr, "layer: insert failed (%d)\n", s->ins.rc);
    }
    return ph.finish(double(rows.size()));
  };
  p.round_trip = [s, sides](const std::vector<oci_bench_row>& rows) {
    bench_phase ph("layer round trip", sides);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Only slot 0 is filled, and it is what the select's two binds read.
      fill(*s, rows, i, 1);
      if (oexec(&s->sel) || ofetch(&s->sel)) std::fprintf(stderr, "layer: a row not found (%d)\n", s->sel.rc);
    }
    return ph.finish(double(rows.size()));
  };
  return p;
}
