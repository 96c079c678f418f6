// A client task of the script tests (load, crash, fault): one session with a historian and the requests they
// send (PREP, EXEC, FTCH, DSQL), each reply matched to its request by id. Any failure ends the
// process with a message naming the program.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/hs_client.h"
#include "lib/hs_codec.h"
#include "lib/hs_names.h"
#include "platform/kernel/kernel.h"

[[noreturn]] inline void test_fail(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  std::exit(1);
}

using test_rows = std::vector<std::vector<hs_value>>;

// The rows the test clients log: K INTEGER, V FLOAT, T CHAR(20), row K holding V = K / 2 and
// T = "row K", so that a row written in part shows.
inline const std::vector<hs_column> kTestRow = {{4, 4, 51, 10, ""}, {2, 8, 51, 12, ""}, {3, 21, 50, 20, ""}};

// The n rows from key first on.
inline std::vector<uint8_t> test_rows_from(long first, int n) {
  std::vector<uint8_t> out;
  for (long k = first; k < first + n; ++k)
    hs_encode_row(out, kTestRow, {{false, std::to_string(k)}, {false, std::to_string(k * 0.5)}, {false, "row " + std::to_string(k)}});
  return out;
}

struct test_client {
  int16_t task = -1;
  vk_ref replies = VK_NO_REF;
  hs_conn* conn = nullptr;
  long requests = 0;
  // When the historian may be killed under the client: a send that fails or a reply that never
  // comes leaves the process waiting to be killed too, instead of failing.
  bool historian_may_die = false;

  // Registers the task, attaches to the kernel and opens a session on the alias with the historian
  // whose request mailbox is given (XBS_ARCV's 5:1 unless told).
  void open(const std::string& name, vk_ref reply_mailbox, const std::string& alias, vk_ref historian = {5, 1}) {
    replies = reply_mailbox;
    if (vk_attach_default() != 0) test_fail("no kernel");
    task = vk_register(name.c_str(), "test client");
    if (task < 0) test_fail("cannot register " + name);
    hs_set_timeout(60);
    conn = hs_open(task, replies, historian, alias, name);
    if (!conn) lost("OPEN: " + hs_last_text());
  }
  void close() {
    hs_close(conn);
    conn = nullptr;
    vk_leave(task);
  }

  [[noreturn]] void lost(const std::string& why) {
    if (!historian_may_die) test_fail(why);
    for (;;) pause();
  }

  // Sends the request and waits for its reply. Every reply of this connection must answer the
  // request it waits for: one that meets a free slot fails the test.
  hs_reply call(const hs_request& r) {
    ++requests;
    hs_reply reply;
    if (!hs_call(conn, r, &reply)) lost(std::string(hs_function_short_name(r.code)) + ": " + hs_last_text());
    if (hs_unmatched_replies() != 0) test_fail("a reply that no request of this connection waited for");
    return reply;
  }
  // PREP: the statement handle, or 0 with the refusal in *refusal (without one, a refusal fails).
  uint32_t prepare(const std::string& sql, uint16_t result_rows, uint16_t param_rows,
                   const std::vector<hs_column>& params, hs_reply* refusal = nullptr) {
    hs_request r;
    r.code = FNC_HS_PREP;
    r.handle = conn->session;
    r.text[0] = sql;
    hs_encode_request_descriptor(r.rest, result_rows, {});
    hs_encode_request_descriptor(r.rest, params.empty() ? 0 : param_rows, params);
    hs_reply reply = call(r);
    uint32_t handle = 0;
    uint16_t kind = 0;
    if (reply.status <= 1 && hs_decode_handle_reply(reply, &handle, &kind) && handle) return handle;
    if (!refusal) test_fail("PREP " + sql + ": status " + std::to_string(reply.status) + " " + reply.head.text);
    *refusal = std::move(reply);
    return 0;
  }
  hs_reply exec(uint32_t statement, uint16_t count, std::vector<uint8_t> rows) {
    hs_request r;
    r.code = FNC_HS_EXEC;
    r.handle = statement;
    r.count = count;
    r.rest = std::move(rows);
    return call(r);
  }
  // FTCH: the number of rows of the reply; *ended when it was the last block. With columns, the
  // rows are decoded by them and appended to *rows.
  int fetch(uint32_t statement, uint16_t most, bool* ended, const std::vector<hs_column>* columns = nullptr,
            test_rows* rows = nullptr) {
    hs_request r;
    r.code = FNC_HS_FTCH;
    r.handle = statement;
    r.count = most;
    hs_reply reply = call(r);
    uint16_t count = 0;
    size_t at = 0;
    *ended = reply.status == HSENDOFFETCH;
    if (!hs_decode_fetch_reply(reply, &count, &at)) {
      if (*ended) return 0;
      test_fail("FTCH: " + reply.head.text);
    }
    if (reply.status > 1 && !*ended) test_fail("FTCH: " + reply.head.text);
    for (uint16_t i = 0; columns && i < count; ++i) {
      std::vector<hs_value> row;
      if (!hs_decode_row(reply.body, &at, *columns, &row)) test_fail("FTCH: a malformed row");
      rows->push_back(std::move(row));
    }
    return count;
  }
  // DSQL: the result columns of a statement.
  std::vector<hs_column> result_columns(const std::string& sql) {
    hs_request r;
    r.code = FNC_HS_DSQL;
    r.handle = conn->session;
    r.text[0] = sql;
    hs_reply reply = call(r);
    size_t at = reply.data;
    std::vector<hs_column> params, results;
    if (reply.status > 1 || !hs_decode_columns(reply.body, &at, &params) || !hs_decode_columns(reply.body, &at, &results))
      test_fail("DSQL " + sql + ": status " + std::to_string(reply.status) + " " + reply.head.text);
    return results;
  }
  void close_statement(uint32_t statement) {
    hs_request r;
    r.code = FNC_HS_CLST;
    r.handle = statement;
    call(r);
  }
  // Prepares, executes and closes a statement without parameters: the EXEC reply, or the PREP
  // reply that refused it.
  hs_reply run_reply(const std::string& sql) {
    hs_reply reply;
    const uint32_t statement = prepare(sql, 0, 0, {}, &reply);
    if (!statement) return reply;
    reply = exec(statement, 0, {});
    close_statement(statement);
    return reply;
  }
  void run(const std::string& sql) {
    hs_reply reply = run_reply(sql);
    if (reply.status > 1) test_fail(sql + ": " + reply.head.text);
  }
};
