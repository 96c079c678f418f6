// OPEN: a client's new session on a database alias, and the core's re-open of a session whose
// connection the idle sweep or a disable closed. The settings file is loaded at the first OPEN.
#include "core/handlers/open_handler.h"

#include <string>

#include "core/aliases/alias_control.h"
#include "core/aliases/aliases.h"
#include "core/aliases/backend_failure.h"
#include "core/aliases/ini_settings.h"
#include "core/backend/backend.h"
#include "core/base/task_options.h"
#include "core/base/task_state.h"
#include "core/base/task_status.h"
#include "core/handlers/handler_replies.h"
#include "core/handlers/hist_request.h"
#include "core/protocol/client_handles.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/request_limits.h"
#include "core/protocol/wire_bytes.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"
#include "lib/msg_format.h"

namespace {

enum class ini_state { unread, loaded, missing };

// Whether the settings file was read, and found: once for the process, again after hist_open_forget_ini.
struct settings_file_state {
  ini_state state = ini_state::unread;
};

settings_file_state& settings_file() {
  static settings_file_state f;
  return f;
}

void load_settings_once() {
  if (settings_file().state != ini_state::unread) return;
  if (ini_load(INI_FILE_NAME) == 0) {
    settings_file().state = ini_state::loaded;
  } else {
    settings_file().state = ini_state::missing;
    report_key("ERRINIFILE", key_log::yes, STATUS_ERROR);
  }
}

std::string section_name(SVSESS* connection) {
  const hist_program* p = hist_task().program;
  return ini_section_name(p ? p->task_name : nullptr, connection);
}

// The alias takes its section; it stays bound so a reload keeps it valid. What the section held
// that the program could not take is logged the first time the section is taken.
void attach_settings(DBALIAS* alias, SVSESS* connection) {
  if (settings_file().state != ini_state::loaded || !alias) return;
  const std::string name = section_name(connection);
  alias->ini = ini_find_section(name.c_str());
  ini_bind(&alias->ini);
  if (alias->ini) {
    ini_log_notes(alias->ini);
    return;
  }
  if (!name.empty()) report_key("ERRINISECT", key_log::yes, STATUS_ERROR, name);
  else report_key("ERRINIALIAS", key_log::yes, STATUS_ERROR, std::string(alias->name));
}

// Once per alias: what the product keeps of a time, when it keeps less than the milliseconds.
void log_time_kept_once(DBALIAS* alias) {
  const char* kept = sv_layout_current().time_kept;
  if (!kept || !alias || alias->time_kept_logged) return;
  alias->time_kept_logged = true;
  if (hist_options().log_on) log_write(msgcat_format("DBTIMEKEPT", std::string(alias->name), std::string(kept)).c_str());
}

// Why an open failed, for the error reply.
struct open_failure {
  int status = 0;
  int32_t code = 0;
  std::string text;
};

int answer_failure(const open_failure& f) {
  report_request_error(static_cast<int16_t>(f.status), f.code, f.text.c_str());
  return f.status;
}

// Opens the connection of a fresh session (client OPEN: fresh set, reopen null) or of an existing
// one (reopen set). On failure a fresh session is freed; an existing one stays as it was.
int open_session(uint32_t id, const session_request* fresh, HSOPEN* reopen) {
  load_settings_once();
  // The process-wide block keeps no password once this open is done, however it ends.
  struct forget_login {
    ~forget_login() { connect_params_forget(); }
  } forget;
  HSOPEN* session = reopen;
  const connect_params* params = nullptr;
  connect_params kept;
  open_failure failure;
  if (fresh) {
    params = connect_params_from_open(fresh->user, fresh->password, fresh->alias_name, fresh->client_name);
    if (!params) {
      failure = {HSNOMATCH, 0,
                 report_message("HSNOMATCH", std::string(fresh->alias_name), std::string(fresh->client_name))};
      return answer_failure(failure);
    }
    // The connection block is process-wide: keep a copy before anything may fill it again.
    kept = *params;
    // A data source learns the session's name (a "READER" gets a connection of its own where
    // one connection cannot hold two open result sets).
    if (sv_layout_current().connects_by_string) kept.database = fresh->session_name;
    params = &kept;
    session = session_new(*fresh, alias_find(fresh->alias_name));
    if (!session) return answer_no_memory();
    if (HSOPEN* duplicate = session_find_duplicate(session)) session_destroy(duplicate);
    // One client may hold only so many: refused before any connection is made for it.
    if (sessions_of_client(session->client_task) >= sessions_per_client_max()) {
      session_free(session);
      return answer_failure({HSMAXOPENS, 0,
                             msgcat_format("ERR_CLIENT_SESSIONS", std::string(fresh->client_name), sessions_per_client_max())});
    }
  }
  DBALIAS* alias = session->alias;
  auto fail = [&](open_failure f) {
    if (fresh) session_free(session);
    return answer_failure(f);
  };
  if (alias && alias->control == ALIAS_DISABLED)
    return fail({HSDISABLED, 0, report_message("HSDISABLED", std::string(session->alias_name))});
  if (!fresh) {
    params = connect_params_default(session);
    if (!params)
      return fail({HSNOMATCH, 0,
                   report_message("HSNOMATCH", std::string(session->alias_name), std::string(session->client_name))});
  }
  const uint32_t state_before = alias ? alias->state : DBINACTIVE;
  if (alias) alias_set_state(alias, DBCONNECTING);
  const uint32_t non_batch = hist_options().batch_mode == hist_batch_mode::nonbatch ? 1 : 0;
  const int rc = session_connect(session, *params, non_batch);
  if (rc == HSMEMORY) return fail({HSMEMORY, 0, msgcat_format("ERR_HSMEMORY")});
  if (rc != 0) {
    backend_failure f = take_backend_failure(nullptr, FNC_HS_OPEN);
    // A refused connection is never answered as success.
    const int status = f.status != 0 ? int(f.status) : int(HSDBERROR);
    f.open_refused = true;
    f.login_given = fresh && params->login_given;
    alias_take_failure(alias, f);
    // The client's own wrong login is its error alone: the alias goes back to where it was (once
    // the refused session no longer counts), and its other sessions go on.
    const bool restore = alias && alias->state == DBCONNECTING && state_before != DBCONNECTING;
    if (fresh) session_free(session);
    if (restore) alias_set_state(alias, state_before);
    return answer_failure({status, f.code, f.text});
  }
  if (fresh) session_list_add(session);
  if (alias) {
    alias_set_state(alias, DBACTIVE);
    if (alias->control == ALIAS_CONTROL_FAILED) {
      report_key("DBACTIVE", key_log::no, STATUS_RUNNING, std::string(alias->name));
      alias->control = ALIAS_ENABLED;
    }
  }
  attach_settings(alias, session->connection);
  log_time_kept_once(alias);
  if (!fresh || id == 0) return 0;
  const uint16_t server_kind = sv_server_kind(session->connection);
  session->handle = handle_alloc(session);
  if (session->handle == 0) {
    session_destroy(session);
    std::string text = msgcat_format("ERR_HSMAXOPENS", static_cast<int>(HANDLE_TABLE_MAX));
    report_request_error(HSMAXOPENS, 0, text.c_str());
    return HSMAXOPENS;
  }
  reply_reserve(6);
  uint8_t* at = reply_cursor();
  wire_writer out(at, at ? reply_room() : 0);
  out.u32(session->handle);
  out.u16(server_kind);
  if (!at || out.failed) {
    session_destroy(session);  // the client never learns the handle
    return answer_no_memory();
  }
  return finish_reply(id, out.pos);
}

}  // namespace

int hist_open(uint32_t id, hist_request& r) {
  const hs_request& f = r.fields;
  const session_request request{f.text[0].c_str(), f.text[1].c_str(), f.text[2].c_str(), f.text[3].c_str(),
                                f.text[4].c_str(),  vk_ref_pack(r.reply_mailbox), vk_ref_pack(r.historian_mailbox),
                                static_cast<int16_t>(r.sender)};
  const int status = open_session(id, &request, nullptr);
  // The login is made or refused: the request's password is not kept past it.
  hs_request_wipe_texts(&r.fields);
  return status;
}

int hist_reopen_session(HSOPEN* session) { return open_session(0, nullptr, session); }

void hist_open_forget_ini() { settings_file().state = ini_state::unread; }
