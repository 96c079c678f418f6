// The group of EXECs that share their writes: its members, its bounds and its close.
#include "core/handlers/exec_group.h"

#include <cstdint>
#include <vector>

#include "core/aliases/alias_control.h"
#include "core/aliases/aliases.h"
#include "core/aliases/backend_failure.h"
#include "core/backend/backend.h"
#include "core/handlers/exec_reply.h"
#include "core/protocol/held_sends.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/request_limits.h"
#include "lib/hs_names.h"
#include "platform/os/os.h"

namespace {

struct exec_group_member {
  current_request_state request;
  int32_t rows = 0;
  DBALIAS* alias = nullptr;  // the alias of the member's session
};

struct group_state {
  bool open = false;
  bool more = false;
  std::int64_t opened_us = 0;  // os_monotonic_us
  std::vector<exec_group_member> members;
};

group_state& group() {
  static group_state g;
  return g;
}

}  // namespace

void exec_group_more_waiting(bool more) { group().more = more; }

bool exec_group_open() { return group().open; }

void exec_group_join(int32_t rows) {
  group_state& g = group();
  const sv_layout& layout = sv_layout_current();
  if (!g.open) {
    if (!g.more || exec_group_max() < 2 || !layout.write_group_open || !layout.write_group_close) return;
    layout.write_group_open();
    sends_hold();
    g.open = true;
    g.opened_us = os_monotonic_us();
    g.members.clear();
  }
  held_sends_member(static_cast<int>(g.members.size()));
  g.members.push_back({current_request(), rows, alias_current()});
}

void exec_group_close() {
  group_state& g = group();
  if (!g.open) return;
  g.open = false;
  held_sends_member(-1);
  if (sv_layout_current().write_group_close() == 0) {
    sends_release(nullptr);
    g.members.clear();
    return;
  }
  // Some of the group's rows may not be in the files: every row of every member is answered as
  // failed, in the place of its reply.
  const backend_failure f = take_backend_failure(nullptr, FNC_HS_EXEC);
  // The failure is each member's alias's, as an EXEC's own would be.
  for (size_t k = 0; k < g.members.size(); ++k) {
    DBALIAS* alias = g.members[k].alias;
    bool met = false;
    for (size_t j = 0; j < k && !met; ++j) met = g.members[j].alias == alias;
    if (!met) alias_take_failure(alias, f);
  }
  const current_request_state serving = current_request();
  const int16_t status = f.status > 1 ? f.status : int16_t{HSDBERROR};
  reply_in_error_buffer(true);
  sends_release([&](int member) {
    if (member < 0 || static_cast<size_t>(member) >= g.members.size()) return false;
    const exec_group_member& m = g.members[static_cast<size_t>(member)];
    set_current_request(m.request.header, m.request.mailbox);
    reply_all_rows(m.request.header.id, m.rows, status, f.error, f.text.c_str());
    return true;
  });
  reply_in_error_buffer(false);
  set_current_request(serving.header, serving.mailbox);
  g.members.clear();
}

void exec_group_after_request() {
  group_state& g = group();
  held_sends_member(-1);
  if (!g.open) return;
  const std::int64_t held_us = os_monotonic_us() - g.opened_us;
  if (!g.more || g.members.size() >= static_cast<size_t>(exec_group_max()) || held_us >= EXEC_GROUP_MICROS)
    exec_group_close();
}
