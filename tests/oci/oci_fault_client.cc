// One client of the OCI_ARCV fault test: registers as FAULT<n>, opens a session on PLANT with
// OCI_ARCV (mailbox 5:40) and logs ROWS rows per EXEC into TABLE, each EXEC followed by a COMM,
// until STOP-FILE exists; every row has a key of its own (n * 1000000 on). Each round's outcome is
// one line, "stored FIRST COUNT" when the EXEC and the COMM both succeeded, else "failed FIRST
// COUNT STATUS TEXT": an Oracle session's rows are kept only once committed.
//
//   oci_fault_client N TABLE ROWS STOP-FILE
#include <time.h>

#include "tests/support/hs_test_client.h"

int main(int argc, char** argv) {
  if (argc < 5) test_fail("usage: oci_fault_client N TABLE ROWS STOP-FILE");
  const int n = std::atoi(argv[1]);
  const std::string table = argv[2], stop_file = argv[4];
  const int rows = std::atoi(argv[3]);
  if (n < 1 || n > 9 || rows < 1) test_fail("N must be 1 to 9, ROWS at least 1");
  test_client c;
  c.open("FAULT" + std::to_string(n), vk_ref{5, static_cast<uint16_t>(20 + n)}, "PLANT", vk_ref{5, 40});
  const uint32_t log = c.prepare("log into " + table + " (K, V, T) values (?, ?, ?)", 0,
                                 static_cast<uint16_t>(rows), kTestRow);
  long key = n * 1000000L;
  while (access(stop_file.c_str(), F_OK) != 0) {
    hs_reply reply = c.exec(log, static_cast<uint16_t>(rows), test_rows_from(key, rows));
    if (reply.status <= 1) {
      hs_request commit;
      commit.code = FNC_HS_COMM;
      commit.handle = c.conn->session;
      reply = c.call(commit);
    }
    if (reply.status <= 1) {
      std::printf("stored %ld %d\n", key, rows);
    } else {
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
