// The one place where the core takes a back-end failure and writes its database error line.
#include "core/aliases/backend_failure.h"

#include "core/base/task_status.h"

backend_failure take_backend_failure(SVSESS* connection, int function) {
  backend_failure f;
  f.code = sv_last_error;
  f.text = sv_errmsg(connection, f.code);
  if (f.code != 0) {
    const sv_error_context context = sv_error_line(connection, f.code);
    if (context.logged)
      log_backend_error(context.function != 0 ? context.function : function, context.statement, f.code,
                        f.text.c_str(), context.client);
    if (context.state_text) f.state_text = context.state_text;
  }
  f.status = static_cast<int16_t>(sv_status(f.code));
  f.error = sv_last_error != 0 ? sv_last_error : f.code;
  return f;
}
