// The alias state machine and what moves it: the initial state, enable and disable by control
// tag, fatal marking, the message tag and the shutdown move to inactive.
#include "core/aliases/alias_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/aliases/aliases.h"
#include "core/aliases/ini_settings.h"
#include "core/backend/backend.h"
#include "core/base/task_options.h"
#include "core/base/task_state.h"
#include "core/base/task_status.h"
#include "core/base/trigger_table.h"
#include "core/protocol/mailbox_reply.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"

namespace {

int16_t own_task() { return hist_task().task_number; }

// The kernel lock for one group of calls, released when the group ends.
struct kernel_lock_group {
  kernel_lock_group() { vk_lock(own_task()); }
  ~kernel_lock_group() { vk_unlock(own_task()); }
  kernel_lock_group(const kernel_lock_group&) = delete;
  kernel_lock_group& operator=(const kernel_lock_group&) = delete;
};

const char* state_key(uint32_t state) {
  static constexpr const char* keys[] = {"DBINACTIVE", "DBACTIVE", "DBCONNECTING", "DBDISCONNECTING", "DBFATALERROR"};
  return state < 5 ? keys[state] : "DBINACTIVE";
}

// The alias state message: the task's tags, not the log.
void report_state_message(const DBALIAS* alias, uint32_t state) {
  report_key(state_key(state), key_log::no, STATUS_RUNNING, std::string(alias->name));
}

void report_refused(const DBALIAS* alias) {
  report_key("UPDDBSTAT", key_log::no, STATUS_ERROR, std::string(alias->name));
}

bool has_sessions(const DBALIAS* alias) { return alias->sessions > 0; }

// Whether the move from the alias's state to the new one is made, kept (result 0 without a
// change) or refused.
enum class move { set, keep, refuse };
move state_move(const DBALIAS* alias, uint32_t to) {
  const uint32_t from = alias->state;
  switch (to) {
    case DBINACTIVE:
      return from == DBINACTIVE || from == DBDISCONNECTING || (from == DBCONNECTING && !has_sessions(alias))
                 ? move::set
                 : move::refuse;
    case DBACTIVE:
      return from == DBACTIVE || from == DBCONNECTING ? move::set : move::refuse;
    case DBCONNECTING:
      if (from == DBACTIVE) return move::keep;
      return from == DBINACTIVE || from == DBCONNECTING || from == DBFATALERROR ? move::set : move::refuse;
    case DBDISCONNECTING:
      if (from == DBINACTIVE) return move::keep;
      return from == DBACTIVE || from == DBDISCONNECTING || from == DBFATALERROR ? move::set : move::refuse;
    case DBFATALERROR:
      return from == DBACTIVE || from == DBCONNECTING || from == DBFATALERROR ? move::set : move::refuse;
    default:
      return move::refuse;
  }
}

// A control value as the alias applies it: 0 enables, anything else disables.
int16_t control_of(int16_t value) { return value == 0 ? ALIAS_ENABLED : ALIAS_DISABLED; }

int16_t control_value_read(const vk_value& v) {
  switch (v.type) {
    case VK_LONG: return static_cast<int16_t>(v.i32);
    case VK_FLOAT: return static_cast<int16_t>(v.f64);
    default: return v.i16;
  }
}

}  // namespace

int alias_set_state(DBALIAS* alias, uint32_t state) {
  if (!alias) return -1;
  switch (state_move(alias, state)) {
    case move::refuse: return -1;
    case move::keep: return 0;
    case move::set: break;
  }
  alias->state = state;
  // Serving again ends the outage: the next failure that makes it fatal is told anew.
  if (state == DBACTIVE) alias->fatal_told = false;
  if (!alias_tag_set(alias->status_tag)) return 0;
  vk_value v;
  v.i16 = alias_status_value(state);
  v.i32 = v.i16;
  v.f64 = v.i16;
  return vk_write(own_task(), &alias->status_tag, 1, &v);
}

int alias_write_message(DBALIAS* alias, int32_t code, const char* text) {
  if (!alias || !alias_tag_set(alias->message_tag)) return 0;
  int16_t type = -1;
  vk_tag_types(&alias->message_tag, 1, &type);
  vk_value v;
  char line[100] = "";  // "%s %ld: " and the text, 99 characters at most
  if (type == VK_MESSAGE) {
    if (code != 0) {
      std::snprintf(line, sizeof line, "%s %ld: %s", hist_task_name(), static_cast<long>(code),
                    text ? text : "");
    }
    v = vk_text_value(line);
    v.capacity = 85;
    v.length = static_cast<uint16_t>(std::min<size_t>(std::strlen(line), 80));
  } else if (type == VK_LONG) {
    v.i32 = code;
  } else {
    return 0;  // a tag of another type gets nothing
  }
  return vk_write(own_task(), &alias->message_tag, 1, &v);
}

int alias_read_control(DBALIAS* alias) {
  if (!alias || !alias_tag_set(alias->control_tag)) return 0;
  vk_value v;
  if (vk_read(own_task(), &alias->control_tag, 1, &v) != 0) return -1;
  alias->control = control_of(control_value_read(v));
  return alias->control;
}

int alias_init_all() {
  kernel_lock_group lock;
  int rc = 0;
  for (DBALIAS* a = alias_list(); a && rc == 0; a = a->next) {
    if (alias_read_control(a) == -1) return -1;
    if (alias_set_state(a, DBINACTIVE) == -1) return -1;
    rc = alias_write_message(a, 0, "");
  }
  return rc;
}

int alias_set_enabled(DBALIAS* alias, int16_t value) {
  if (!alias) return -1;
  value = control_of(value);
  if (alias->control == value) return 0;
  // A failed earlier change (-1) is taken up again by the next value written.
  alias->control = value;
  const bool disable = value != ALIAS_ENABLED;

  {
    kernel_lock_group lock;
    const uint32_t step = disable ? DBDISCONNECTING : DBCONNECTING;
    report_state_message(alias, step);
    if (alias_set_state(alias, step) == -1) report_refused(alias);
  }

  int rc = 0;
  for (HSOPEN* s = session_list(); s; s = s->next) {
    if (s->alias != alias) continue;
    if (disable) {
      session_disable(s);
      continue;
    }
    // Where the layout asks for it, a re-open starts from a closed session, never from a
    // connection that may have outlived its data source.
    if (sv_layout_current().reenable_closes_sessions) session_disable(s);
    rc = session_reenable(s, rc);
  }
  if (rc != 0) {
    alias->control = ALIAS_CONTROL_FAILED;
    return rc;
  }

  const uint32_t final_state = disable || !has_sessions(alias) ? DBINACTIVE : DBACTIVE;
  const char* key = disable ? "DBINACTIVE" : "DBACTIVE";
  {
    kernel_lock_group lock;
    rc = alias_set_state(alias, final_state);
    report_key(key, key_log::no, STATUS_RUNNING, std::string(alias->name));
    if (rc == -1) report_refused(alias);
  }
  // An enable that opened everything it had to ends an outage, with or without sessions.
  if (!disable && rc == 0) alias->fatal_told = false;
  if (hist_options().log_on) log_write(msgcat_format(key, std::string(alias->name)).c_str());
  return rc;
}

int alias_set_fatal(DBALIAS* alias, int32_t code, const char* text) {
  if (!alias) return 0;
  bool first = false;
  {
    kernel_lock_group lock;
    report_state_message(alias, DBFATALERROR);
    alias_set_state(alias, DBFATALERROR);
    // Only a move into state 4 is told (a disabling alias is not made fatal).
    first = alias->state == DBFATALERROR && !alias->fatal_told;
    if (first) alias_write_message(alias, code, text);
  }
  if (first) {
    alias->fatal_told = true;
    log_alias_failed(alias->name, code, text);
  }
  return 0;
}

int32_t on_alias_control(const vk_value* value, int index) {
  const trigger_table& t = triggers();
  if (!value || index < 0 || index >= t.count) return 0;
  const vk_ref changed = t.refs[static_cast<size_t>(index)];
  // Nothing done here answers a request.
  const current_request_state saved = current_request();
  clear_current_request();
  const int16_t control = control_value_read(*value);
  for (DBALIAS* a = alias_list(); a; a = a->next)
    if (alias_tag_set(a->control_tag) && a->control_tag == changed) alias_set_enabled(a, control);
  current_request() = saved;
  return 0;
}

void alias_deactivate_all() {
  for (DBALIAS* a = alias_list(); a; a = a->next) {
    if (a->state == DBINACTIVE) continue;
    alias_set_state(a, DBDISCONNECTING);
    alias_set_state(a, DBINACTIVE);
  }
}

fatal_verdict alias_fatal_verdict(const backend_failure& f, const ini_code_list* fatal_codes) {
  if (f.open_refused) return {!(f.login_given && f.login_refused), f.code};
  if (f.gave_up) return {true, f.code};
  if (fatal_codes && ini_code_listed(*fatal_codes, f.code)) return {true, f.code};
  // A failure the list names by its state is marked as the reply names it.
  if (fatal_codes && f.code != 0 && !f.state_text.empty() && match_value_list(*fatal_codes, f.state_text.c_str()))
    return {true, f.link_lost ? int32_t{HSDBLINKFAIL} : int32_t{HSDBERROR}};
  // A connection to a server that is gone never serves again, whatever the driver called it.
  if (f.link_lost) return {true, f.status == HSDBLINKFAIL ? int32_t{HSDBLINKFAIL} : f.code};
  return {};
}

void alias_take_failure(DBALIAS* alias, const backend_failure& f) {
  if (!alias) return;
  const fatal_verdict v = alias_fatal_verdict(f, alias->ini ? &alias->ini->fatal_codes : nullptr);
  if (v.fatal) alias_set_fatal(alias, v.code, f.text.c_str());
}
