// A client session of the benchmark on the running historian, shared by its one-client lines and
// its many-client lines: the requests it sends and the parameter rows of the tag log.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "bench_table.h"
#include "lib/hs_client.h"
#include "lib/hs_names.h"

// A time in the historian's default display form, YYYYMMDDhhmmss and milliseconds, for a DATE column.
inline std::string date_digits(long long seconds) { return taglog_time(seconds, "%Y%m%d%H%M%S000"); }

// A DATE parameter as text: the engine's describe gives class 52, width 20, SQL length 17.
inline const hs_column kTimeParam = {3, 20, 52, 17, ""};
inline const std::vector<hs_column> kLogParams = {{3, 33, 50, 32, ""}, kTimeParam, {2, 8, 51, 8, ""}};
// The same parameters without classes: texts and a FLOAT, as a client that skipped the describe.
inline const hs_column kPlainTimeParam = {3, 24, 0, 0, ""};
inline const std::vector<hs_column> kPlainLogParams = {{3, 33, 0, 0, ""}, kPlainTimeParam, {2, 8, 0, 0, ""}};

struct bench_session {
  hs_conn* conn;
  bool failed = false;

  bool quiet = false;  // a failure that is expected (the DROP of a table that may not exist)

  bool call(hs_request& r, hs_reply* reply) {
    if (failed) return false;
    if (!hs_call(conn, r, reply) || (reply->status > 1 && reply->status != HSENDOFFETCH)) {
      failed = true;
      if (quiet) return false;
      std::fprintf(stderr, "historian: %s failed: status %d %s\n", hs_function_short_name(r.code), int(reply->status),
                   reply->head.text.c_str());
      return false;
    }
    return true;
  }
  // PREP with a result descriptor of result_rows rows (the described columns) and the parameters.
  uint32_t prepare(const std::string& sql, uint16_t result_rows, uint16_t param_rows,
                   const std::vector<hs_column>& params) {
    hs_request r;
    r.code = FNC_HS_PREP;
    r.handle = conn->session;
    r.text[0] = sql;
    hs_encode_request_descriptor(r.rest, result_rows, {});  // the described columns, result_rows rows
    hs_encode_request_descriptor(r.rest, params.empty() ? 0 : param_rows, params);
    hs_reply reply;
    uint32_t handle = 0;
    uint16_t kind = 0;
    if (!call(r, &reply) || !hs_decode_handle_reply(reply, &handle, &kind)) return 0;
    return handle;
  }

  bool exec(uint32_t statement, uint16_t count, std::vector<uint8_t> rows, hs_reply* reply) {
    hs_request r;
    r.code = FNC_HS_EXEC;
    r.handle = statement;
    r.count = count;
    r.rest = std::move(rows);
    return call(r, reply);
  }
  // FTCH: the rows the reply carries, or -1. With `end`, a block that ends the result (the rows
  // that remained, with the end-of-fetch status) counts its rows and sets *end; without it such a
  // block counts as none.
  int fetch(uint32_t statement, uint16_t most, bool* end = nullptr) {
    hs_request r;
    r.code = FNC_HS_FTCH;
    r.handle = statement;
    r.count = most;
    hs_reply reply;
    uint16_t rows = 0;
    size_t at = 0;
    if (!call(r, &reply)) return -1;
    if (reply.status == HSENDOFFETCH) {
      if (!end) return 0;
      *end = true;
    }
    return hs_decode_fetch_reply(reply, &rows, &at) ? rows : -1;
  }
  void close_statement(uint32_t statement) {
    hs_request r;
    r.code = FNC_HS_CLST;
    r.handle = statement;
    hs_reply reply;
    call(r, &reply);
  }
  bool run(const std::string& sql, bool may_fail = false) {
    quiet = may_fail;
    uint32_t s = prepare(sql, 0, 0, {});
    hs_reply reply;
    bool ok = s && exec(s, 0, {}, &reply);
    if (s) close_statement(s);
    if (may_fail) failed = false;
    quiet = false;
    return ok;
  }
};

inline std::vector<uint8_t> log_rows(const std::vector<hs_column>& params, const std::vector<taglog_row>& rows,
                                     size_t from,
                              size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = from; i < from + n; ++i)
    hs_encode_row(out, params,
                  {{false, rows[i].tag}, {false, date_digits(rows[i].time)}, {false, std::to_string(rows[i].value)}});
  return out;
}
