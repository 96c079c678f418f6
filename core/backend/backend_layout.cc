// The current back-end layout and the storage of the back-end's last error code.
#include "core/backend/backend_layout.h"

#include "core/backend/backend.h"

int32_t sv_last_error = 0;

namespace {

// What the kit is bound to while the program runs: the layout in use and the core's two
// callbacks, which the core sets at start-up (tests set their own).
struct kit_bindings {
  const sv_layout* layout = &sv_backend_layout;
  sv_error_line_writer error_line = nullptr;  // writes a failure's log line
};
kit_bindings bindings;

}  // namespace

void sv_set_error_line_hook(sv_error_line_writer writer) { bindings.error_line = writer; }

void sv_write_error_line(int function, const char* statement, int32_t code, const char* text, const char* client) {
  if (bindings.error_line) bindings.error_line(function, statement, code, text ? text : "", client);
}

void sv_layout_use(const sv_layout* layout) { bindings.layout = layout ? layout : &sv_backend_layout; }

const sv_layout& sv_layout_current() { return *bindings.layout; }

int32_t sv_layout_max_rows(const sv_layout& layout) {
  return layout.count_bytes == 2 ? SV_ROWS_MAX_COUNT16 : INT32_MAX;
}

void sv_set_last_error(int32_t code) {
  sv_last_error = bindings.layout->error_bytes == 2 ? static_cast<int16_t>(code) : code;
}
