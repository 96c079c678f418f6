// One client of a historian's fault test: registers as FAULT<n>, opens a session on PLANT with the
// historian whose request mailbox is MAILBOX ("5:41") and logs ROWS rows per EXEC into TABLE until
// STOP-FILE exists, every row with a key of its own (n * 1000000 on). With "commit", each EXEC is
// followed by a COMM: a session whose rows are kept only once committed. Each round's outcome is
// one line on standard output, "stored FIRST COUNT" when every request succeeded, else "failed
// FIRST COUNT STATUS TEXT", for the test script to hold against the table. Only a reply that
// never comes fails the client: error replies are what the test expects while the database
// server is down.
//
//   fault_client N TABLE ROWS STOP-FILE MAILBOX [commit]
#include <time.h>

#include "platform/kernel/kernel_config.h"
#include "tests/support/hs_test_client.h"

int main(int argc, char** argv) {
  if (argc < 6) test_fail("usage: fault_client N TABLE ROWS STOP-FILE MAILBOX [commit]");
  const int n = std::atoi(argv[1]);
  const std::string table = argv[2], stop_file = argv[4];
  const int rows = std::atoi(argv[3]);
  if (n < 1 || n > 9 || rows < 1) test_fail("N must be 1 to 9, ROWS at least 1");
  vk_ref mailbox{};
  if (!vk_ref_parse(argv[5], &mailbox)) test_fail("MAILBOX must be a reference such as 5:41");
  const bool commit = argc > 6 && std::string(argv[6]) == "commit";
  test_client c;
  c.open("FAULT" + std::to_string(n), vk_ref{5, static_cast<uint16_t>(20 + n)}, "PLANT", mailbox);
  const uint32_t log = c.prepare("log into " + table + " (K, V, T) values (?, ?, ?)", 0,
                                 static_cast<uint16_t>(rows), kTestRow);
  long key = n * 1000000L;
  while (access(stop_file.c_str(), F_OK) != 0) {
    hs_reply reply = c.exec(log, static_cast<uint16_t>(rows), test_rows_from(key, rows));
    if (commit && reply.status <= 1) {
      hs_request request;
      request.code = FNC_HS_COMM;
      request.handle = c.conn->session;
      reply = c.call(request);
    }
    if (reply.status <= 1) {
      std::printf("stored %ld %d\n", key, rows);
    } else {
      // The driver's texts run over several lines: one line per round.
      std::string text = reply.head.text;
      for (char& ch : text)
        if (ch == '\n' || ch == '\r') ch = ' ';
      std::printf("failed %ld %d %d %s\n", key, rows, reply.status, text.c_str());
    }
    std::fflush(stdout);
    key += rows;
    const timespec pause_between{0, 5 * 1000 * 1000};
    nanosleep(&pause_between, nullptr);
  }
  c.close();
  return 0;
}
