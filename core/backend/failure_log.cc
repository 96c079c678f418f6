// The log line of a failure that a back-end passes over (the core never sees it to log it). Kept
// apart from the layout's storage so that a program which links the layout without a back-end
// (the fuzz targets) needs no sv_errmsg or sv_error_line.
#include "core/backend/backend.h"

void sv_log_failure(SVSESS* session, int function) {
  const int32_t code = sv_last_error;
  if (code == 0) return;
  const char* text = sv_errmsg(session, code);
  const sv_error_context context = sv_error_line(session, code);
  if (!context.logged) return;
  sv_write_error_line(context.function != 0 ? context.function : function, context.statement, code,
                      context.line ? context.line : text, context.client);
}
