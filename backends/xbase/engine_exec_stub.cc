// Stand-in for the statement work until it is built: every statement operation is refused as not
// supported. The statement layer's own files replace this one.
#include "backends/xbase/engine_errors.h"
#include "backends/xbase/engine_exec.h"

namespace {
int not_supported() {
  sv_last_error = -1501;
  sv_set_last_text("Statements are not supported yet.");
  return -1;
}
}  // namespace

int exec_prepare(xb_session*, xb_cursor*) { return not_supported(); }
int exec_run(xb_session*, xb_cursor*) { return not_supported(); }
int exec_param_row(xb_cursor*, int32_t) { return not_supported(); }
int exec_fetch(xb_session*, xb_cursor*, int32_t) { return not_supported(); }
SVDA* exec_describe_table(xb_session*, const char*) {
  not_supported();
  return nullptr;
}
int exec_describe_sql(xb_session*, char*, SVDA**, SVDA**) { return not_supported(); }
SVDA* exec_describe_select(xb_session*, char*) {
  not_supported();
  return nullptr;
}
