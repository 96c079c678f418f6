// One client of the load test: registers as LOAD<n>, opens a session on PLANT and sends a mix of
// requests (one-row and 100-row "log " EXECs, 2500-row EXECs that travel in pieces, key-range
// SELECTs with their fetches, serial numbers), each checked against the reply with its own id: a
// reply with another id (lost, duplicated or stray) fails the run. At the end every row the historian
// acknowledged must be in the client's table exactly once.
//
//   load_client N REQUESTS [--create]     exit 0 when every check held
//
// VQ_LOAD_MAILBOX: the historian's request mailbox in block 5 (1, XBS_ARCV's, unless set);
// VQ_LOAD_TABLES: the prefix of the client's table name (L unless set: table L<n>).
#include <cstring>

#include "tests/support/hs_test_client.h"

int main(int argc, char** argv) {
  if (argc < 3) test_fail("usage: load_client N REQUESTS [--create]");
  const int n = std::atoi(argv[1]);
  const long total = std::atol(argv[2]);
  const bool create = argc > 3 && std::strcmp(argv[3], "--create") == 0;
  const char* mailbox = std::getenv("VQ_LOAD_MAILBOX");
  const char* prefix = std::getenv("VQ_LOAD_TABLES");
  const std::string name = "LOAD" + std::to_string(n), table = (prefix ? prefix : "L") + std::to_string(n);
  test_client c;
  c.open(name, vk_ref{5, static_cast<uint16_t>(10 + n)}, "PLANT",
         vk_ref{5, static_cast<uint16_t>(mailbox ? std::atoi(mailbox) : 1)});
  if (create) {
    c.run("CREATE TABLE " + table + " (K INTEGER, V FLOAT, T CHAR(20))");
    c.run("CREATE UNIQUE INDEX " + table + "K ON " + table + " (K)");
    hs_request r;
    r.code = FNC_HS_SUID;
    r.handle = c.conn->session;
    r.text[0] = table;
    r.text[1] = "LOAD";
    r.value = 1;
    r.count = 1;
    if (c.call(r).status > 1) test_fail("SUID failed");
  }
  // Keys go on from the rows already stored: one full walk counts them.
  auto count_rows = [&] {
    uint32_t all = c.prepare("select K, V, T from " + table, 100, 0, {});
    if (c.exec(all, 0, {}).status > 1) test_fail("SELECT failed");
    long rows = 0;
    for (bool ended = false; !ended;) rows += c.fetch(all, 100, &ended);
    return rows;
  };
  long stored = create ? 0 : count_rows();
  const long at_start = stored;
  uint32_t log = c.prepare("log into " + table + " (K, V, T) values (?, ?, ?)", 0, 2500, kTestRow);
  uint32_t range = c.prepare("select K, V, T from " + table + " where K between ? and ?", 100, 1,
                             {{4, 4, 51, 10, ""}, {4, 4, 51, 10, ""}});
  for (long i = 0; c.requests < total; ++i) {
    // Per ten requests: three one-row EXECs, two 100-row EXECs (every fifth round one of 2500 rows,
    // which travels in pieces), three range SELECTs with their fetches, a serial number, and one
    // more 100-row EXEC.
    const int kind = static_cast<int>(i % 10);
    int rows = 0;
    if (kind <= 2) rows = 1;
    else if (kind == 3 || kind == 9) rows = 100;
    else if (kind == 8) rows = i % 50 == 8 ? 2500 : 100;
    if (rows > 0) {
      hs_reply reply = c.exec(log, static_cast<uint16_t>(rows), test_rows_from(stored, rows));
      if (reply.status > 1) test_fail("EXEC of " + std::to_string(rows) + " rows: " + reply.head.text);
      stored += rows;
    } else if (kind < 7) {
      std::vector<uint8_t> key;
      hs_encode_row(key, {{4, 4, 51, 10, ""}, {4, 4, 51, 10, ""}},
                    {{false, std::to_string(stored / 2)}, {false, std::to_string(stored / 2 + 49)}});
      if (c.exec(range, 1, key).status > 1) test_fail("range EXEC failed");
      long got = 0;
      for (bool ended = false; !ended;) got += c.fetch(range, 100, &ended);
      if (stored > 0 && got != std::min<long>(50, stored - stored / 2)) test_fail("range fetched " + std::to_string(got));
    } else {
      hs_request r;
      r.code = FNC_HS_NXID;
      r.handle = c.conn->session;
      r.text[0] = table;
      r.text[1] = "LOAD";
      hs_reply reply = c.call(r);
      if (reply.status > 1) test_fail("NXID: " + reply.head.text);
    }
  }
  const long counted = count_rows();
  if (counted != stored) test_fail(table + " holds " + std::to_string(counted) + " rows, " + std::to_string(stored) + " acknowledged");
  c.close();
  std::printf("%s: %ld requests, %ld rows stored (%ld new)\n", name.c_str(), c.requests, counted, counted - at_start);
  return 0;
}
