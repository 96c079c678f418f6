// A client of the group test. The plan below is a list of "log " EXECs of three clients, some of
// which fail (a key already stored, a text longer than its column). The script runs it twice on the
// same starting rows: once alone (one client sends each request and waits for its reply, so no
// request ever waits behind another), and once with XBS_ARCV stopped while the three clients queue
// every request, so that they are served one behind the other from the mailbox and share their
// writes. Every reply of the queued run must equal the alone run's; each reply must find its rows
// already in the data file (read from disk by this process); the rows must stand in the file in
// the order the requests were queued (client 1's, then client 2's, then client 3's).
//
//   group_client setup TABLE             creates TABLE (K INTEGER, V FLOAT, T CHAR(20)) with a unique
//                                        index on K and logs the rows 1 to 10
//   group_client alone TABLE REPLIES     every request of the plan in turn; the replies to REPLIES
//   group_client queue N TABLE REPLIES DATAFILE GO
//                                        client N (1..3) prepares, prints "prepared", waits for the
//                                        file GO, queues its requests, prints "queued", then takes
//                                        their replies and checks them against REPLIES
//   group_client order TABLE DATAFILE    the plan's stored rows in the file in the order queued
//   group_client lock DATAFILE MS        holds the data file's append lock for MS milliseconds (as
//                                        another program would), printing "locked" once it has it
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/xbase/xbase.h"
#include "tests/support/hs_test_client.h"

namespace {

// One request of the plan: rows first .. first + rows - 1 by client `client`; `repeat` sends the
// key of row 1 again in its row `at`; `long_text` makes the text of its row `at` too long.
struct planned {
  int client;
  long first;
  int rows;
  enum fault { none, repeat, long_text } fault = none;
  int at = 0;
};

const planned kPlan[] = {
    {1, 101, 1},
    {2, 201, 1},
    {3, 301, 3},
    {1, 102, 2, planned::repeat, 1},  // its row 1 repeats key 1: that row alone fails
    {2, 202, 1},
    {3, 304, 2, planned::long_text, 1},  // its row 1 is too long: that row alone fails
    {1, 104, 1},
    {2, 203, 4, planned::repeat, 0},
    {3, 306, 1},
    {1, 105, 1},
    {2, 207, 1},
    {3, 307, 1},
};

std::string row_text(long k) { return "row " + std::to_string(k); }

std::vector<uint8_t> request_rows(const planned& p) {
  std::vector<uint8_t> out;
  for (int i = 0; i < p.rows; ++i) {
    long k = p.first + i;
    std::string t = row_text(k);
    if (i == p.at && p.fault == planned::repeat) k = 1;
    // A text longer than the prepared column: encoded by a wider one, as a client that got its
    // widths wrong.
    const bool too_long = i == p.at && p.fault == planned::long_text;
    if (too_long) t = std::string(30, 'x');
    std::vector<hs_column> columns = kTestRow;
    if (too_long) columns[2] = {3, 41, 50, 40, ""};
    hs_encode_row(out, columns, {{false, std::to_string(k)}, {false, std::to_string(k * 0.5)}, {false, t}});
  }
  return out;
}

// The keys the request stores when it is answered as planned.
std::vector<long> stored_keys(const planned& p) {
  std::vector<long> keys;
  for (int i = 0; i < p.rows; ++i)
    if (!(p.fault != planned::none && i == p.at)) keys.push_back(p.first + i);
  return keys;
}

// A reply as one line: status, error, records and text (the table's name as TABLE).
std::string reply_line(const hs_reply& reply, const std::string& table) {
  std::vector<hs_row_status> records;
  size_t after = 0;
  std::ostringstream line;
  line << "status " << reply.status << " error " << reply.head.db_error << " records";
  if (hs_decode_exec_reply(reply, &records, &after))
    for (const hs_row_status& r : records) line << " {" << r.row << "," << r.status << "," << r.error << "}";
  else
    line << " malformed";
  std::string text = reply.head.text;
  for (size_t at; (at = text.find(table)) != std::string::npos;) text.replace(at, table.size(), "TABLE");
  line << " text " << text;
  return line.str();
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where the row of key k stands in the data file (its text field, blank padded to 20), or npos.
size_t row_place(const std::string& bytes, long k) {
  std::string t = row_text(k);
  t.resize(20, ' ');
  return bytes.find(t);
}

uint32_t prepare_log(test_client& c, const std::string& table) {
  return c.prepare("log into " + table + " (K, V, T) values (?, ?, ?)", 0, 10, kTestRow);
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The queued client's replies, taken by the callback as they are routed.
struct queued_reply {
  bool came = false;
  hs_reply reply;
};
std::vector<queued_reply> queued;
size_t next_expected = 0;
bool out_of_order = false;

void on_reply(int, int, uint32_t context) {
  if (context != next_expected) out_of_order = true;
  ++next_expected;
  if (context < queued.size()) {
    queued[context].came = true;
    hs_last_reply(&queued[context].reply);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) test_fail("usage: group_client setup|alone|queue|order ...");
  const std::string mode = argv[1];
  test_client c;
  if (mode == "setup" || mode == "alone") {
    const std::string table = argv[2];
    c.open("LOAD4", vk_ref{5, 14}, "PLANT");
    if (mode == "setup") {
      c.run("CREATE TABLE " + table + " (K INTEGER, V FLOAT, T CHAR(20))");
      c.run("CREATE UNIQUE INDEX " + table + "K ON " + table + " (K)");
      const uint32_t log = prepare_log(c, table);
      if (c.exec(log, 10, test_rows_from(1, 10)).status > 1) test_fail("the first rows");
    } else {
      if (argc < 4) test_fail("alone TABLE REPLIES");
      std::ofstream out(argv[3]);
      const uint32_t log = prepare_log(c, table);
      for (const planned& p : kPlan) out << reply_line(c.exec(log, uint16_t(p.rows), request_rows(p)), table) << "\n";
    }
    c.close();
    return 0;
  }
  if (mode == "queue") {
    if (argc < 7) test_fail("queue N TABLE REPLIES DATAFILE GO");
    const int n = std::atoi(argv[2]);
    const std::string table = argv[3], datafile = argv[5];
    const std::vector<std::string> alone = read_lines(argv[4]);
    c.open("LOAD" + std::to_string(n), vk_ref{5, static_cast<uint16_t>(10 + n)}, "PLANT");
    const uint32_t log = prepare_log(c, table);
    std::vector<size_t> mine;  // plan places of this client's requests, in the order queued
    for (size_t i = 0; i < std::size(kPlan); ++i)
      if (kPlan[i].client == n) mine.push_back(i);
    queued.assign(mine.size(), {});
    std::printf("prepared\n");
    std::fflush(stdout);
    while (access(argv[6], F_OK) != 0) usleep(10000);
    for (size_t j = 0; j < mine.size(); ++j) {
      hs_request r;
      r.code = FNC_HS_EXEC;
      r.handle = log;
      r.count = uint16_t(kPlan[mine[j]].rows);
      r.rest = request_rows(kPlan[mine[j]]);
      if (!hs_submit(c.conn, r, on_reply, uint32_t(j))) test_fail("EXEC not sent: " + hs_last_text());
    }
    std::printf("queued\n");
    std::fflush(stdout);
    for (size_t got = 0; got < mine.size();) {
      hs_trigger trigger;
      if (hs_wait(c.task, c.replies, &trigger) != 0) test_fail("no reply: " + hs_last_text());
      hs_receive(c.conn, 0);
      // Each reply, the moment it is taken: its rows are already in the file.
      for (; got < next_expected && got < mine.size(); ++got) {
        const planned& p = kPlan[mine[got]];
        const std::string bytes = file_bytes(datafile);
        for (long k : stored_keys(p))
          if (row_place(bytes, k) == std::string::npos)
            test_fail("the reply to request " + std::to_string(mine[got]) + " came before its row " + std::to_string(k) +
                      " was in the file");
      }
    }
    if (out_of_order) test_fail("replies in another order than the requests");
    for (size_t j = 0; j < mine.size(); ++j) {
      const std::string line = reply_line(queued[j].reply, table);
      if (mine[j] >= alone.size() || line != alone[mine[j]])
        test_fail("request " + std::to_string(mine[j]) + " answered\n  " + line + "\nalone it was\n  " +
                  (mine[j] < alone.size() ? alone[mine[j]] : "(none)"));
    }
    c.close();
    std::printf("client %d: %zu replies as alone\n", n, mine.size());
    return 0;
  }
  if (mode == "lock") {
    if (argc < 4) test_fail("lock DATAFILE MS");
    XbaseSettings settings;
    xbase_init(&settings);
    XbaseData* data = xbase_open(&settings, argv[2]);
    if (!data || xbase_lock_append(data) != 0) test_fail(std::string("cannot lock ") + argv[2]);
    const std::string held = file_bytes(argv[2]);
    std::printf("locked\n");
    std::fflush(stdout);
    usleep(static_cast<useconds_t>(std::atol(argv[3]) * 1000));
    // The historian waited for the lock: nothing of the file changed while it was held.
    if (file_bytes(argv[2]) != held) test_fail("the data file changed under the append lock");
    xbase_unlock(data);
    xbase_shutdown(&settings);
    return 0;
  }
  if (mode == "order") {
    if (argc < 4) test_fail("order TABLE DATAFILE");
    const std::string bytes = file_bytes(argv[3]);
    size_t last = 0;
    long last_key = 0;
    // The queue's order: client 1's requests, then client 2's, then client 3's.
    std::vector<planned> queue(std::begin(kPlan), std::end(kPlan));
    std::stable_sort(queue.begin(), queue.end(), [](const planned& a, const planned& b) { return a.client < b.client; });
    for (const planned& p : queue) {
      for (long k : stored_keys(p)) {
        const size_t at = row_place(bytes, k);
        if (at == std::string::npos) test_fail("row " + std::to_string(k) + " is not stored");
        if (at < last) test_fail("row " + std::to_string(k) + " stands before row " + std::to_string(last_key));
        last = at;
        last_key = k;
      }
      const std::vector<long> keys = stored_keys(p);
      for (long k = p.first; k < p.first + p.rows; ++k)
        if (std::find(keys.begin(), keys.end(), k) == keys.end() && row_place(bytes, k) != std::string::npos)
          test_fail("row " + std::to_string(k) + " of a failed row is stored");
    }
    std::printf("the rows in the order the requests were queued\n");
    return 0;
  }
  test_fail("unknown mode " + mode);
}
