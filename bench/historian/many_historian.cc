// The historian's many-client lines: each client a task of the kernel of its own (its own reply
// mailbox, its own session on the alias), logging into one table and reading it with range SELECTs.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "historian_session.h"
#include "many_clients.h"
#include "platform/kernel/kernel.h"

namespace {

const std::string kTable = "BENCHMANY";
constexpr uint16_t kRangeBlock = 101;

// The forked client's own task, session and statements.
struct historian_client {
  int16_t task = -1;
  hs_conn* conn = nullptr;
  std::unique_ptr<bench_session> s;
  uint32_t log = 0, range = 0;
};
historian_client client_state;

// Registers as client number `client`, opens a session and prepares the log and range statements;
// with `fresh` it makes the table first.
bool client_setup(const historian_target& target, const std::vector<hs_column>& log_params,
                  const std::vector<hs_column>& range_params, int client, bool fresh) {
  historian_client& h = client_state;
  vk_ref reply{5, uint16_t(target.many_first_mailbox + client)}, historian;
  if (!vk_ref_parse(target.historian_mailbox, &historian) || vk_attach_default() != 0) return false;
  const std::string name = target.many_prefix + std::to_string(client + 1);
  h.task = vk_register(name.c_str(), "benchmark client");
  if (h.task < 0) return false;
  hs_set_open_pause(0);
  h.conn = hs_open(h.task, reply, historian, target.alias, name);
  if (!h.conn) return false;
  h.s = std::make_unique<bench_session>(bench_session{h.conn});
  if (fresh) {
    h.s->run("DROP TABLE " + kTable, true);
    h.s->run("CREATE TABLE " + kTable + " (TAGNAME CHAR(32), LOGTIME " + target.time_type + ", VALUE FLOAT)");
    h.s->run("CREATE UNIQUE INDEX BENCHMKEY ON " + kTable + " (TAGNAME, LOGTIME)");
  }
  h.log = h.s->prepare("log into " + kTable + " (TAGNAME, LOGTIME, VALUE) values (?, ?, ?)", 0, 100, log_params);
  // A reader asks for a block larger than its window of 100 rows: the short block comes with the
  // end-of-fetch status, so no further FTCH is needed to find the end.
  h.range = h.s->prepare("select TAGNAME, LOGTIME, VALUE from " + kTable + " where TAGNAME = ? and LOGTIME between ? and ?",
                         kRangeBlock, 1, range_params);
  return h.log && h.range && !h.s->failed;
}

void client_teardown() {
  historian_client& h = client_state;
  if (h.conn) hs_close(h.conn);
  if (h.task >= 0) vk_leave(h.task);
  vk_detach();
}

}  // namespace

void bench_historian_many(std::vector<bench_line>& out, const historian_target& target, const std::vector<taglog_row>& rows) {
  const std::vector<hs_column>& log_params = target.engine_classes ? kLogParams : kPlainLogParams;
  const hs_column time_param = target.engine_classes ? kTimeParam : kPlainTimeParam;
  const std::vector<hs_column> range_params = {log_params[0], time_param, time_param};
  // The table is made afresh here, as the first client, before any client is forked.
  const bool made = client_setup(target, log_params, range_params, 0, true);
  client_teardown();
  client_state = historian_client{};
  if (!made) {
    std::fprintf(stderr, "historian: many-client lines not measured: no table %s\n", kTable.c_str());
    return;
  }
  many_system h;
  h.system = target.system;
  h.sides = {{"historian", pid_t(target.pid)}};
  h.how1 = "one-row EXEC";
  h.how100 = "100-row EXEC";
  h.clients = "client tasks";
  h.perf = "historian many";
  h.single_client_only = target.single_client_only;
  h.setup = [&](int client, long*) { return client_setup(target, log_params, range_params, client, false); };
  h.teardown = client_teardown;
  h.log = [&log_params](const std::vector<taglog_row>& rows, size_t at, size_t per) -> long {
    hs_reply reply;
    return client_state.s->exec(client_state.log, uint16_t(per), log_rows(log_params, rows, at, per), &reply) ? 0 : -1;
  };
  h.range = [&range_params](const range_query& q) -> long {
    historian_client& c = client_state;
    std::vector<uint8_t> row;
    hs_encode_row(row, range_params, {{false, q.tag}, {false, date_digits(q.from)}, {false, date_digits(q.to)}});
    hs_reply reply;
    if (!c.s->exec(c.range, 1, row, &reply)) return -1;
    long got = 0;
    for (bool end = false; !end;) {
      const int n = c.s->fetch(c.range, kRangeBlock, &end);
      if (n <= 0) break;
      got += n;
    }
    return c.s->failed ? -1 : got;
  };
  h.run(out, rows);
}
