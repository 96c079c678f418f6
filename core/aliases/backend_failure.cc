// The one place where the core takes a back-end failure, writes its database error line and
// answers it.
#include "core/aliases/backend_failure.h"

#include <utility>

#include "core/aliases/alias_control.h"
#include "core/base/task_status.h"
#include "core/protocol/mailbox_reply.h"
#include "lib/hs_names.h"

// sv_last_error is read into code once; its text comes from sv_errmsg. For a nonzero code,
// sv_error_line decides whether the line is logged. The line uses the back-end's function and text
// when it names them, else the caller's function and the error text. error is read from
// sv_last_error again after sv_status, so any refinement made there is what the reply carries.
backend_failure take_backend_failure(SVSESS* connection, int function) {
  backend_failure f;
  f.code = sv_last_error;
  f.text = sv_errmsg(connection, f.code);
  if (f.code != 0) {
    const sv_error_context context = sv_error_line(connection, f.code);
    if (context.logged)
      log_backend_error(context.function != 0 ? context.function : function, context.statement, f.code,
                        context.line ? context.line : f.text.c_str(), context.client);
    if (context.state_text) f.state_text = context.state_text;
    f.link_lost = context.link_lost;
    f.login_refused = context.login_refused;
    f.gave_up = context.gave_up;
  }
  f.status = static_cast<int16_t>(sv_status(f.code));
  f.error = sv_last_error != 0 ? sv_last_error : f.code;
  return f;
}

int16_t reply_backend_error(SVSESS* backend_session, HSOPEN* session, int function, backend_failure* taken) {
  backend_failure f;
  if (backend_session) {
    f = take_backend_failure(backend_session, function);
  } else {
    f.code = sv_last_error;
    f.text = "Failed to connect to a database.";
    if (f.code != 0) {
      const sv_error_context context = sv_error_line(nullptr, f.code);
      if (context.state_text) f.state_text = context.state_text;
      f.link_lost = context.link_lost;
      f.gave_up = context.gave_up;
    }
  }
  // The status comes from reply_put_status. alias_take_failure sees the failure with that status
  // before the record is moved into taken.
  const int16_t status = reply_put_status(f.code, f.text.c_str(), function, -1);
  f.status = status;
  if (session) alias_take_failure(session->alias, f);
  if (taken) *taken = std::move(f);
  return status;
}

int16_t reply_backend_failure(SVSESS* connection, HSOPEN* session, int function, backend_failure* taken) {
  const int16_t status = reply_backend_error(connection, session, function, taken);
  // A zero status would read as success, so HSDBERROR is set in taken and a second reply head is
  // put with it.
  if (status != 0) return status;
  if (taken) taken->status = HSDBERROR;
  return reply_put_status(0, "", function, HSDBERROR);
}
