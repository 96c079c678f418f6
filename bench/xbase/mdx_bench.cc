// Rows per second of a table with one index: appends, point seeks and range scans of 100 rows, at
// 10^4, 10^5 and (with --large) 10^6 records, each beside the same work on SQLite (same rows, an
// index on the same column, WAL, synchronous off, a 256 MB page cache) in the same run. Each figure
// is the median of three runs, with the CPU time per row (steadier than the rate on a busy machine).
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_measure.h"
#include "platform/xbase/xbase.h"

namespace {

// The key and day arrays hold the 10- and 8-character field texts plus a NUL.
struct row {
  char key[11];
  double val;
  char day[9];
};

std::vector<row> make_rows(size_t n) {
  std::vector<row> rows(n);
  // The fixed seed gives every run and both engines identical rows. Keys are drawn at random, so
  // two rows can share a key.
  std::mt19937_64 rng(12345);
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(rows[i].key, sizeof rows[i].key, "K%09llu", static_cast<unsigned long long>(rng() % 1000000000));
    // Values run from -50000.00 to 49999.99, which fits the N 12,2 field.
    rows[i].val = static_cast<double>(rng() % 10000000) / 100.0 - 50000.0;
    // Capping the day at 28 makes every month's date valid.
    std::snprintf(rows[i].day, sizeof rows[i].day, "%04u%02u%02u", unsigned(1990 + rng() % 40),
                  unsigned(1 + rng() % 12), unsigned(1 + rng() % 28));
  }
  return rows;
}

struct figures {
  bench_result appends, seeks, scans;
};

// A single side, which show reads back as cpu[0].
const std::vector<bench_side> kSelf = {{"cpu", 0}};

void die(const char* what) {
  std::fprintf(stderr, "mdx_bench: %s failed\n", what);
  std::exit(1);
}

// Times appends, then seeks, then scans in that order; the seeks and scans need the appended rows
// and the KEY tag made at creation.
figures run_xbase(const std::string& dir, const std::vector<row>& rows, const std::vector<size_t>& probes,
                  size_t scan_len) {
  figures f{};
  XbaseSettings settings;
  xbase_init(&settings);
  settings.auto_open_index = false;
  settings.lock_before_read = false;
  std::string path = dir + "/BENCH.dbf";
  XbaseData* d = xbase_create(&settings, path.c_str(), {{"KEY", 'C', 10, 0}, {"VAL", 'N', 12, 2}, {"DAY", 'D', 8, 0}});
  if (!d || !xbase_index_create(d, nullptr, {{"KEY", "KEY", "", 0, false}})) die("xbase create");
  XbaseField* key = xbase_field(d, "KEY");
  XbaseField* val = xbase_field(d, "VAL");
  XbaseField* day = xbase_field(d, "DAY");
  bench_phase appends("xbase appends", kSelf);
  for (const row& r : rows) {
    xbase_blank(d);
    xbase_assign(key, r.key);
    xbase_assign_double(val, r.val);
    xbase_assign(day, r.day);
    if (xbase_append(d) != 0) die("xbase append");
  }
  // The unlock happens inside the append phase, so its cost is part of the append figure.
  if (xbase_unlock(d) != 0) die("xbase unlock");
  f.appends = appends.finish(double(rows.size()));

  // Selecting the KEY tag makes seek and skip follow key order.
  xbase_tag_select(d, xbase_tag(d, "KEY"));
  double sum = 0;
  bench_phase seeks("xbase seeks", kSelf);
  for (size_t p : probes) {
    // Every probe is the key of a stored row, so a failed seek ends the run.
    if (xbase_seek(d, rows[p].key) != 0) die("xbase seek");
    sum += xbase_field_double(val);
  }
  f.seeks = seeks.finish(double(probes.size()));

  size_t seen = 0;
  bench_phase scans("xbase scans", kSelf);
  // A tenth of the probes start scans: 10000 probes give 1000 scans of up to 100 rows each.
  for (size_t i = 0; i < probes.size() / 10; ++i) {
    int rc = xbase_seek(d, rows[probes[i]].key);
    // The scan stops after scan_len rows or when the skip fails at the end of the index. seen
    // counts the rows actually read, so the rate is per row.
    for (size_t k = 0; k < scan_len && rc == 0; ++k, rc = xbase_skip(d, 1)) {
      sum += xbase_field_double(val);
      ++seen;
    }
  }
  f.scans = scans.finish(double(seen));
  if (sum == 0.123) std::puts("");  // keeps the reads
  xbase_close(d);
  xbase_shutdown(&settings);
  return f;
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sql);
}

figures run_sqlite(const std::string& dir, const std::vector<row>& rows, const std::vector<size_t>& probes,
                   size_t scan_len, size_t batch) {
  figures f{};
  sqlite3* db;
  // The batch size is part of the file name, so the two SQLite runs sharing one directory never
  // reuse a file.
  std::string path = dir + "/bench" + std::to_string(batch) + ".sqlite";
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("sqlite open");
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "PRAGMA synchronous=OFF");
  // A negative cache_size counts KiB: 262144 KiB is 256 MB.
  exec(db, "PRAGMA cache_size=-262144");
  exec(db, "CREATE TABLE t(key TEXT, val REAL, day TEXT)");
  exec(db, "CREATE INDEX t_key ON t(key)");
  sqlite3_stmt* ins;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &ins, nullptr);
  bench_phase appends("sqlite appends", kSelf);
  for (size_t i = 0; i < rows.size(); ++i) {
    // With batch 1000 and 2500 rows, BEGIN runs at 0, 1000 and 2000, and COMMIT runs at 999, 1999
    // and 2499; the last of these comes from the end-of-rows test. Batch 1 leaves each insert to
    // autocommit.
    if (batch > 1 && i % batch == 0) exec(db, "BEGIN");
    // SQLITE_STATIC is enough here because rows outlives every step.
    sqlite3_bind_text(ins, 1, rows[i].key, -1, SQLITE_STATIC);
    sqlite3_bind_double(ins, 2, rows[i].val);
    sqlite3_bind_text(ins, 3, rows[i].day, -1, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) die("sqlite insert");
    sqlite3_reset(ins);
    if (batch > 1 && (i % batch == batch - 1 || i + 1 == rows.size())) exec(db, "COMMIT");
  }
  f.appends = appends.finish(double(rows.size()));
  sqlite3_finalize(ins);

  sqlite3_stmt* sel;
  sqlite3_prepare_v2(db, "SELECT val FROM t WHERE key = ?", -1, &sel, nullptr);
  double sum = 0;
  bench_phase seeks("sqlite seeks", kSelf);
  for (size_t p : probes) {
    sqlite3_bind_text(sel, 1, rows[p].key, -1, SQLITE_STATIC);
    if (sqlite3_step(sel) != SQLITE_ROW) die("sqlite seek");
    sum += sqlite3_column_double(sel, 0);
    sqlite3_reset(sel);
  }
  f.seeks = seeks.finish(double(probes.size()));
  sqlite3_finalize(sel);

  sqlite3_stmt* scan;
  // The LIMIT equals the xbase scan length, and ORDER BY key walks t_key, so both engines read the
  // same rows.
  sqlite3_prepare_v2(db, "SELECT val FROM t WHERE key >= ? ORDER BY key LIMIT ?", -1, &scan, nullptr);
  size_t seen = 0;
  bench_phase scans("sqlite scans", kSelf);
  for (size_t i = 0; i < probes.size() / 10; ++i) {
    sqlite3_bind_text(scan, 1, rows[probes[i]].key, -1, SQLITE_STATIC);
    sqlite3_bind_int64(scan, 2, static_cast<sqlite3_int64>(scan_len));
    while (sqlite3_step(scan) == SQLITE_ROW) {
      sum += sqlite3_column_double(scan, 0);
      ++seen;
    }
    // The reset lets the next scan rebind and run from the start.
    sqlite3_reset(scan);
  }
  f.scans = scans.finish(double(seen));
  sqlite3_finalize(scan);
  if (sum == 0.123) std::puts("");
  sqlite3_close(db);
  return f;
}

}  // namespace

// The median of the runs of each figure: rate, then the CPU time per row.
void show(size_t n, const char* name, const std::vector<figures>& runs) {
  std::string cells;
  // The member pointers take the three figures in column order.
  for (bench_result figures::*f : {&figures::appends, &figures::seeks, &figures::scans}) {
    std::vector<bench_result> of;
    for (const figures& r : runs) of.push_back(r.*f);
    bench_median_result m = bench_median_of(of);
    char cell[64];
    // The CPU figure comes from the single kSelf side and is printed as 0 when absent.
    std::snprintf(cell, sizeof cell, " %12.0f %7.2f", m.rate, m.cpu.empty() ? 0.0 : m.cpu[0].second);
    cells += cell;
  }
  std::printf("%-9zu %-22s%s\n", n, name, cells.c_str());
}

int main(int argc, char** argv) {
  // --large is recognised only as the first argument.
  bool large = argc > 1 && std::strcmp(argv[1], "--large") == 0;
  std::vector<size_t> sizes = {10000, 100000};
  if (large) sizes.push_back(1000000);
  std::printf("(each figure the median of three runs; rows per second, then CPU microseconds per row)\n");
  std::printf("%-9s %-22s %12s %7s %12s %7s %12s %7s\n", "records", "engine", "appends/s", "us", "seeks/s", "us",
              "scan rows/s", "us");
  for (size_t n : sizes) {
    auto rows = make_rows(n);
    // Up to 100000 random row indexes with a fixed seed, so 10^6 records still get 100000 probes.
    std::vector<size_t> probes(std::min<size_t>(n, 100000));
    std::mt19937 rng(99);
    for (auto& p : probes) p = rng() % n;
    std::vector<figures> xb, sq1, sq1000;
    for (int run = 0; run < 3; ++run) {
      // Each run gets a new directory, so every engine builds its files from nothing; the
      // directory is removed after the run.
      char tmpl[] = "/tmp/mdx_bench_XXXXXX";
      std::string dir = ::mkdtemp(tmpl);
      xb.push_back(run_xbase(dir, rows, probes, 100));
      sq1.push_back(run_sqlite(dir, rows, probes, 100, 1));
      sq1000.push_back(run_sqlite(dir, rows, probes, 100, 1000));
      std::filesystem::remove_all(dir);
    }
    show(n, "xbase (.dbf + .mdx)", xb);
    show(n, "sqlite, autocommit", sq1);
    show(n, "sqlite, 1000 per txn", sq1000);
  }
  return 0;
}
