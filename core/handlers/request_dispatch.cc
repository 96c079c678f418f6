// The dispatcher of the function codes and the handle check.
#include "core/handlers/request_dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/aliases/alias_reconnect.h"
#include "core/aliases/aliases.h"
#include "core/backend/backend.h"
#include "core/base/task_options.h"
#include "core/base/task_status.h"
#include "core/handlers/exec_group.h"
#include "core/handlers/request_handlers.h"
#include "core/protocol/client_handles.h"
#include "core/protocol/mailbox_reply.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"
#include "lib/msg_format.h"

namespace {

int trace_level(int code) {
  switch (code) {
    case FNC_HS_COMM:
    case FNC_HS_EXEC:
    case FNC_HS_FTCH:
    case FNC_HS_NXID:
    case FNC_HS_RDID:
    case FNC_HS_SUID:
    case FNC_HS_OPER:
      return 2;
    default:
      return 1;
  }
}

bool trace_on(int level) {
  const hist_settings& o = hist_options();
  return o.console_level >= level || (log_file() && o.log_level >= level);
}

void error_reply_now(const mbx_msg& header, int16_t status, int32_t db_error, const std::string& text) {
  send_error_reply(header, status, db_error, text.c_str());
}

// The session of a request with a handle: the record itself, or the statement's session.
const HSOPEN* request_session(const hist_request& r, int code) {
  switch (hs_request_handle_kind(code)) {
    case hs_handle_kind::session:
      return static_cast<const HSOPEN*>(r.record);
    case hs_handle_kind::statement:
      return r.record ? static_cast<const HSPREP*>(r.record)->session : nullptr;
    default:
      return nullptr;
  }
}

void trace_decoded(const hist_request& r, int code) {
  int level = trace_level(code);
  if (!trace_on(level)) return;
  const hs_request& f = r.fields;
  const HSOPEN* session = request_session(r, code);
  const char* client = session ? session->client_name : "";
  const char* t0 = f.text[0].c_str();
  const char* t1 = f.text[1].c_str();
  switch (code) {
    case FNC_HS_OPEN:
      trace_open_request(level, handle_next_slot(), f.text[3].c_str(), f.text[2].c_str(), f.text[4].c_str(),
                         r.historian_mailbox, r.reply_mailbox);
      return;
    case FNC_HS_EXEC:
    case FNC_HS_FTCH: {
      std::string rows = std::to_string(f.count);
      trace_request(level, code, r.slot, -1, client, rows.c_str(), nullptr);
      return;
    }
    case FNC_HS_CLOS:
      trace_request(level, code, r.slot, -1, client, t0, session ? session->name : "");
      return;
    case FNC_HS_DESC:
    case FNC_HS_DSQL:
    case FNC_HS_UNIQ:
    case FNC_HS_MAXR:
      trace_request(level, code, r.slot, -1, client, t0, nullptr);
      return;
    case FNC_HS_PREP:
      trace_request(level, code, r.slot, handle_next_slot(), client, t0, nullptr);
      return;
    case FNC_HS_NXID:
    case FNC_HS_RDID:
    case FNC_HS_SUID:
      trace_request(level, code, r.slot, -1, client, t0, t1);
      return;
    case FNC_HS_SCHM:
      trace_request(level, code, r.slot, -1, client, t1, t0);
      return;
    case FNC_HS_OPER:
      trace_request(level, code, -1, -1, "ZEVIR", t0, t1);
      return;
    default:
      trace_request(level, code, r.slot, -1, client, nullptr, nullptr);
      return;
  }
}

// The request's alias becomes the current one, reconnected first when a database error left it
// fatal; an OPEN has none yet and an operator event keeps the one before it.
void follow_request_alias(const hist_request& r, int code) {
  if (code == FNC_HS_OPEN) {
    alias_set_current(nullptr);
    return;
  }
  if (code == FNC_HS_OPER) return;
  const HSOPEN* session = request_session(r, code);
  DBALIAS* alias = session ? session->alias : nullptr;
  alias_auto_reconnect(alias);
  alias_set_current(alias);
}

// The codes whose handler reads what follows the leading fields; for every other code a byte after
// them means the client and the historian disagree about the body, so nothing of it is trusted.
bool reads_rest(int code) {
  return code == FNC_HS_PREP || code == FNC_HS_EXEC || code == FNC_HS_FLTR || code == FNC_HS_OPER;
}

}  // namespace

namespace {

// The session of a session or statement record was opened by this sender: a handle is honoured
// for the task that opened its session only (the kernel stamps the sender, no client can name
// another), and a request that wants a reply must want it in the mailbox the session was opened
// with, so that no reply carries a session's data elsewhere.
bool opened_by_sender(const void* record, bool statement, const hist_request& request) {
  const HSOPEN* session =
      statement ? static_cast<const HSPREP*>(record)->session : static_cast<const HSOPEN*>(record);
  if (!session || session->client_task != static_cast<int16_t>(request.sender)) return false;
  return request.reply_mailbox == VK_NO_REF || session->client_mailbox == vk_ref_pack(request.reply_mailbox);
}

}  // namespace

int handle_check(hist_request& request, const char* expected_tag, int code) {
  // The code tells the failure's status; the tag checked for tells what kind of record it is.
  const int16_t status = hs_request_handle_kind(code) == hs_handle_kind::statement ? HSINVSTMT : HSINVOPEN;
  const bool statement = std::strcmp(expected_tag, STATEMENT_RECORD_TAG) == 0;
  const char* key = nullptr;
  void* record = handle_lookup(request.fields.handle, &key);
  if (record && std::strncmp(static_cast<const char*>(record), expected_tag, 8) != 0) {
    record = nullptr;
    key = "ERR_HANDLE_TYPE";
  }
  // Another client's handle is refused as if it named nothing.
  if (record && !opened_by_sender(record, statement, request)) {
    record = nullptr;
    key = "ERR_CORRUPT_HANDLE";
  }
  if (!record) {
    std::string text = msgcat_format(key);
    report_request_error(status, 0, text.c_str());
    // An EXEC reports row failures in its own reply, but a refused handle never reaches its
    // handler: answer it here so the client is not left waiting.
    if (code == FNC_HS_EXEC) error_reply_now(current_request().header, status, 0, text);
    return status;
  }
  request.record = record;
  request.slot = handle_slot(request.fields.handle);
  if (code == FNC_HS_CLOS || code == FNC_HS_CLST) handle_release(request.fields.handle);
  return 0;
}

int check_request_handle(hist_request& request, int code) {
  switch (hs_request_handle_kind(code)) {
    case hs_handle_kind::session:
      return handle_check(request, SESSION_RECORD_TAG, code);
    case hs_handle_kind::statement:
      return handle_check(request, STATEMENT_RECORD_TAG, code);
    default:
      return 0;
  }
}

namespace {

// With -S, the status message of the requests that open, close and prepare, with the client task's
// name: the request's own for OPEN, the session's for the others.
void announce_request_status(const hist_request& request, int code) {
  if (!hist_options().request_status_messages) return;
  const char* client = nullptr;
  switch (code) {
    case FNC_HS_OPEN:
      client = request.fields.text[3].c_str();
      break;
    case FNC_HS_CLOS:
    case FNC_HS_CLST:
    case FNC_HS_PREP:
    case FNC_HS_FLTR: {
      const HSOPEN* session = request_session(request, code);
      client = session ? session->client_name : nullptr;
      break;
    }
    default:
      return;
  }
  report_request_status(code, client);
}

}  // namespace

int dispatch_request(vk_ref mailbox, const mbx_msg& header, const uint8_t* body, size_t length) {
  // Only EXECs join a group of shared writes: any other request comes after the group is answered.
  if (static_cast<int16_t>(header.code) != FNC_HS_EXEC) exec_group_close();
  set_current_request(header, mailbox);
  if (hist_options().message_id_trace && log_file()) {
    std::FILE* log = log_line_file();
    std::fprintf(log, "%s Received message id (%d, %d)\n", log_time_text(), int(header.id >> 16),
                 int(header.id & 0xFFFF));
    std::fflush(log);
  }
  int code = static_cast<int16_t>(header.code);
  if (!hs_code_served(code)) {
    std::string text = msgcat_format("ERR_INVCODE", code);
    report_formatted(text, key_log::yes, STATUS_ERROR);
    error_reply_now(header, HSUNKNOWN, -1, text);
    return HSUNKNOWN;
  }
  if (code == FNC_HS_MAXR && !sv_layout_current().set_maxrec) {
    error_reply_now(header, HSNOTSUPPORTED, 0, msgcat_format("HSNOTSUPPORTED"));
    return HSNOTSUPPORTED;
  }
  hist_request request;
  size_t rest = 0;
  if (!hs_request_decode(code, body, length, &request.fields, &rest) || (rest != length && !reads_rest(code))) {
    std::string text = msgcat_format("ERR_BADBODY", code);
    report_formatted(text, key_log::yes, STATUS_ERROR);
    error_reply_now(header, HSUNKNOWN, 0, text);
    return HSUNKNOWN;
  }
  request.rest = body + rest;
  request.rest_length = length - rest;
  request.reply_mailbox = header.reply;
  request.historian_mailbox = mailbox;
  request.sender = header.sender;
  if (int status = check_request_handle(request, code); status != 0) return status;
  follow_request_alias(request, code);
  trace_decoded(request, code);
  announce_request_status(request, code);
  request_handler handler = request_handler_for(code);
  int status = handler(header.id, request);
  if (status == HSSCHNOMATCH && (code == FNC_HS_SCHM || code == FNC_HS_OPER)) {
    const hs_request& f = request.fields;
    std::string text = code == FNC_HS_SCHM ? report_message("SCHNOMATCH", f.text[0], f.text[1])
                                           : report_message("SCHNOMATCH", std::string("OPEREVENT"), f.text[1]);
    report_request_error(HSSCHNOMATCH, 0, text.c_str());
  }
  return status;
}
