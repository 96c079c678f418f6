// A client of the crash test, registered as LOAD<n> with its own table C<n> (K INTEGER, V FLOAT,
// T CHAR(20); a unique index C<n>K on K). Its modes:
//
//   crash_client setup N              creates the table and its unique index
//   crash_client run N SEED JOURNAL KINDS   the workload until it is killed, each step noted in the
//                                     journal; KINDS, joined by commas, are what it may do: log1 and
//                                     log100 ("log " EXECs of 1 and of 100 rows), index (the index
//                                     C<n>T on T created or dropped), delete and purge (of a key
//                                     range), pack
//   crash_client verify N JOURNAL     every key's rows through XBS_ARCV against the journal
#include <algorithm>
#include <random>

#include "tests/crash/crash_journal.h"
#include "tests/support/hs_test_client.h"

namespace {

struct workload {
  test_client& c;
  crash_journal journal;
  std::string table;
  long next;
  std::mt19937_64 rng;
  uint32_t log = 0;
  enum { unknown, absent, present } second_index = unknown;

  void log_rows(int n) {
    journal.note('s', next, n);
    hs_reply reply = c.exec(log, static_cast<uint16_t>(n), test_rows_from(next, n));
    if (reply.status > 1) test_fail("EXEC of " + std::to_string(n) + " rows: " + reply.head.text);
    journal.note('a', next, n);
    next += n;
  }
  void prepare_log() { log = c.prepare("log into " + table + " (K, V, T) values (?, ?, ?)", 0, 100, kTestRow); }
  // A table in use by a cursor takes no index definition: the log statement is closed meanwhile.
  // After a kill the index may or may not be there: the first drop may be refused.
  void toggle_index() {
    journal.note('i', 0, 0);
    c.close_statement(log);
    if (second_index == present || second_index == unknown) {
      hs_reply reply = c.run_reply("DROP INDEX " + table + "T");
      if (reply.status > 1 && second_index == present) test_fail("DROP INDEX: " + reply.head.text);
      second_index = absent;
    } else {
      c.run("CREATE INDEX " + table + "T ON " + table + " (T)");
      second_index = present;
    }
    prepare_log();
    journal.note('I', 0, 0);
  }
  void remove_range(const char* verb, char note) {
    if (next <= 1) return;
    // Never past the last key sent: keys logged afterwards were not in the range.
    const long low = 1 + static_cast<long>(rng() % (next - 1));
    const long high = std::min(next - 1, low + static_cast<long>(rng() % 50));
    journal.note(note, low, high);
    hs_reply reply = c.run_reply(std::string(verb) + " FROM " + table + " WHERE K BETWEEN " + std::to_string(low) +
                                 " AND " + std::to_string(high));
    // Status 8: no row in the range.
    if (reply.status > 1 && reply.status != 8) test_fail(std::string(verb) + ": " + reply.head.text);
    journal.note(static_cast<char>(note - 'a' + 'A'), low, high);
  }
  void pack() {
    journal.note('p', 0, 0);
    c.run("PACK TABLE " + table);
    journal.note('P', 0, 0);
  }
  // One step of a kind the run takes, by the kinds' weights.
  void step(const std::string& kinds) {
    struct kind { const char* name; unsigned weight; };
    static const kind table_of_kinds[] = {{"log1", 45}, {"log100", 33}, {"index", 6}, {"delete", 6}, {"purge", 6}, {"pack", 4}};
    for (;;) {
      unsigned pick = static_cast<unsigned>(rng() % 100);
      const kind* k = table_of_kinds;
      while (pick >= k->weight) pick -= k++->weight;
      const std::string name = k->name;
      if (("," + kinds + ",").find("," + name + ",") == std::string::npos) continue;
      if (name == "log1") log_rows(1);
      else if (name == "log100") log_rows(100);
      else if (name == "index") toggle_index();
      else if (name == "delete") remove_range("DELETE", 'd');
      else if (name == "purge") remove_range("PURGE", 'q');
      else pack();
      return;
    }
  }
};

// Every key of the table through a SELECT: live copies by key.
std::map<long, int> keys_through_historian(test_client& c, const std::string& table) {
  const std::string sql = "select K from " + table;
  const std::vector<hs_column> columns = c.result_columns(sql);
  const uint32_t all = c.prepare(sql, 100, 0, {});
  hs_reply reply = c.exec(all, 0, {});
  if (reply.status > 1) test_fail(sql + ": " + reply.head.text);
  test_rows rows;
  for (bool ended = false; !ended;) c.fetch(all, 100, &ended, &columns, &rows);
  c.close_statement(all);
  std::map<long, int> live;
  for (const auto& row : rows) {
    if (row.size() != 1 || row[0].null) test_fail(table + ": a row without its key");
    ++live[std::stol(row[0].text)];
  }
  return live;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (!(mode == "setup" || (mode == "run" && argc == 6) || (mode == "verify" && argc == 4)))
    test_fail("usage: crash_client setup N | run N SEED JOURNAL KINDS | verify N JOURNAL");
  const int n = std::atoi(argv[2]);
  const std::string table = "C" + std::to_string(n);
  test_client c;
  c.historian_may_die = mode == "run";
  c.open("LOAD" + std::to_string(n), vk_ref{5, static_cast<uint16_t>(10 + n)}, "PLANT");
  if (mode == "setup") {
    c.run("CREATE TABLE " + table + " (K INTEGER, V FLOAT, T CHAR(20))");
    c.run("CREATE UNIQUE INDEX " + table + "K ON " + table + " (K)");
  } else if (mode == "verify") {
    const std::map<long, int> live = keys_through_historian(c, table);
    const std::vector<std::string> faults = journal_check(journal_read(argv[3]), live, table + " through XBS_ARCV");
    for (const std::string& f : faults) std::fprintf(stderr, "crash_client: %s\n", f.c_str());
    if (!faults.empty()) return 1;
    std::printf("%s: %zu keys through XBS_ARCV as the journal says\n", table.c_str(), live.size());
  } else {
    workload w{c, crash_journal(argv[4]), table, journal_read(argv[4]).next_key(),
               std::mt19937_64(std::strtoull(argv[3], nullptr, 10)), 0};
    w.prepare_log();
    for (long i = 0; i < 1000000; ++i) w.step(argv[5]);
  }
  c.close();
  return 0;
}
