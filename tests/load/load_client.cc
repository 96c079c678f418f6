// One client of the load test: registers as LOAD<n>, opens a session on PLANT and sends a mix of
// requests (one-row and 100-row "log " EXECs, 2500-row EXECs that travel in pieces, key-range
// SELECTs with their fetches, serial numbers), each checked against the reply with its own id: a
// reply with another id (lost, duplicated or stray) fails the run. At the end every row the historian
// acknowledged must be in the client's table exactly once.
//
//   load_client N REQUESTS [--create]     exit 0 when every check held
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/hs_client.h"
#include "lib/hs_codec.h"
#include "lib/hs_names.h"
#include "platform/kernel/kernel.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "load_client: %s\n", why.c_str());
  std::exit(1);
}

const std::vector<hs_column> kRow = {{4, 4, 51, 10, ""}, {2, 8, 51, 12, ""}, {3, 21, 50, 20, ""}};

struct client {
  int16_t task = -1;
  vk_ref replies = VK_NO_REF;
  std::unique_ptr<hs_conn> conn;
  long requests = 0;

  // Sends the request and takes the next message of the reply mailbox, which must be its reply.
  hs_reply call(const hs_request& r) {
    const uint32_t id = hs_next_id(*conn);
    if (hs_send(*conn, static_cast<uint16_t>(r.code), id, hs_request_encode(r)) != 0) fail("send failed");
    ++requests;
    std::vector<uint8_t> body(VK_MAX_BODY);
    for (int waits = 0; waits < 600; ++waits) {
      mbx_msg h;
      h.body = body.data();
      h.size = static_cast<uint16_t>(body.size());
      if (vk_mbx_take(task, replies, &h) == 0) {
        hs_reply reply;
        if (!hs_reply_decode(h, body.data(), h.length, &reply)) fail("a malformed reply");
        if (reply.id != id) fail("a reply with id " + std::to_string(reply.id) + " while waiting for " + std::to_string(id));
        return reply;
      }
      int index;
      vk_value value;
      vk_wait_for(task, &replies, 1, &index, &value, 100);
    }
    fail("no reply to request " + std::to_string(id));
  }
  uint32_t prepare(const std::string& sql, uint16_t result_rows, uint16_t param_rows,
                   const std::vector<hs_column>& params) {
    hs_request r;
    r.code = FNC_HS_PREP;
    r.handle = conn->session;
    r.text[0] = sql;
    hs_encode_request_descriptor(r.rest, result_rows, {});
    hs_encode_request_descriptor(r.rest, params.empty() ? 0 : param_rows, params);
    hs_reply reply = call(r);
    uint32_t handle = 0;
    uint16_t kind = 0;
    if (reply.status > 1 || !hs_decode_handle_reply(reply, &handle, &kind) || !handle)
      fail("PREP " + sql + ": status " + std::to_string(reply.status) + " " + reply.head.text);
    return handle;
  }
  hs_reply exec(uint32_t statement, uint16_t count, std::vector<uint8_t> rows) {
    hs_request r;
    r.code = FNC_HS_EXEC;
    r.handle = statement;
    r.count = count;
    r.rest = std::move(rows);
    return call(r);
  }
  // FTCH: the rows of the reply; *ended when it was the last block.
  int fetch(uint32_t statement, uint16_t most, bool* ended) {
    hs_request r;
    r.code = FNC_HS_FTCH;
    r.handle = statement;
    r.count = most;
    hs_reply reply = call(r);
    uint16_t rows = 0;
    size_t at = 0;
    *ended = reply.status == HSENDOFFETCH;
    if (*ended) return hs_decode_fetch_reply(reply, &rows, &at) ? rows : 0;
    if (reply.status > 1 || !hs_decode_fetch_reply(reply, &rows, &at)) fail("FTCH: " + reply.head.text);
    return rows;
  }
  void run(const std::string& sql) {
    hs_reply reply = exec(prepare(sql, 0, 0, {}), 0, {});
    if (reply.status > 1) fail(sql + ": " + reply.head.text);
  }
};

std::vector<uint8_t> rows_from(long first, int n) {
  std::vector<uint8_t> out;
  for (long k = first; k < first + n; ++k)
    hs_encode_row(out, kRow, {{false, std::to_string(k)}, {false, std::to_string(k * 0.5)}, {false, "row " + std::to_string(k)}});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) fail("usage: load_client N REQUESTS [--create]");
  const int n = std::atoi(argv[1]);
  const long total = std::atol(argv[2]);
  const bool create = argc > 3 && std::strcmp(argv[3], "--create") == 0;
  const std::string name = "LOAD" + std::to_string(n), table = "L" + std::to_string(n);
  client c;
  c.replies = vk_ref{5, static_cast<uint16_t>(10 + n)};
  if (vk_attach_default() != 0) fail("no kernel");
  c.task = vk_register(name.c_str(), "load test client");
  if (c.task < 0) fail("cannot register " + name);
  hs_set_timeout(60);
  c.conn = hs_open(c.task, c.replies, vk_ref{5, 1}, "PLANT", name);
  if (!c.conn) fail("OPEN: " + hs_last_text());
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
    if (c.call(r).status > 1) fail("SUID failed");
  }
  // Keys go on from the rows already stored: one full walk counts them.
  auto count_rows = [&] {
    uint32_t all = c.prepare("select K, V, T from " + table, 100, 0, {});
    if (c.exec(all, 0, {}).status > 1) fail("SELECT failed");
    long rows = 0;
    for (bool ended = false; !ended;) rows += c.fetch(all, 100, &ended);
    return rows;
  };
  long stored = create ? 0 : count_rows();
  const long at_start = stored;
  uint32_t log = c.prepare("log into " + table + " (K, V, T) values (?, ?, ?)", 0, 2500, kRow);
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
      hs_reply reply = c.exec(log, static_cast<uint16_t>(rows), rows_from(stored, rows));
      if (reply.status > 1) fail("EXEC of " + std::to_string(rows) + " rows: " + reply.head.text);
      stored += rows;
    } else if (kind < 7) {
      std::vector<uint8_t> key;
      hs_encode_row(key, {{4, 4, 51, 10, ""}, {4, 4, 51, 10, ""}},
                    {{false, std::to_string(stored / 2)}, {false, std::to_string(stored / 2 + 49)}});
      if (c.exec(range, 1, key).status > 1) fail("range EXEC failed");
      long got = 0;
      for (bool ended = false; !ended;) got += c.fetch(range, 100, &ended);
      if (stored > 0 && got != std::min<long>(50, stored - stored / 2)) fail("range fetched " + std::to_string(got));
    } else {
      hs_request r;
      r.code = FNC_HS_NXID;
      r.handle = c.conn->session;
      r.text[0] = table;
      r.text[1] = "LOAD";
      hs_reply reply = c.call(r);
      if (reply.status > 1) fail("NXID: " + reply.head.text);
    }
  }
  const long counted = count_rows();
  if (counted != stored) fail(table + " holds " + std::to_string(counted) + " rows, " + std::to_string(stored) + " acknowledged");
  hs_close(*c.conn);
  vk_leave(c.task);
  std::printf("%s: %ld requests, %ld rows stored (%ld new)\n", name.c_str(), c.requests, counted, counted - at_start);
  return 0;
}
