// The current back-end layout and the storage of the back-end's last error code.
#include "core/backend/backend_layout.h"

#include "core/backend/backend.h"

int32_t sv_last_error = 0;

namespace {
const sv_layout* g_layout = &sv_backend_layout;
void (*g_alias_fatal_hook)() = nullptr;
sv_error_line_writer g_error_line_writer = nullptr;
}

void sv_set_error_line_hook(sv_error_line_writer writer) { g_error_line_writer = writer; }

void sv_write_error_line(int function, const char* statement, int32_t code, const char* text, const char* client) {
  if (g_error_line_writer) g_error_line_writer(function, statement, code, text ? text : "", client);
}

void sv_set_alias_fatal_hook(void (*hook)()) { g_alias_fatal_hook = hook; }

void sv_mark_alias_fatal() {
  if (g_alias_fatal_hook) g_alias_fatal_hook();
}

void sv_layout_use(const sv_layout* layout) { g_layout = layout ? layout : &sv_backend_layout; }

const sv_layout& sv_layout_current() { return *g_layout; }

int32_t sv_layout_max_rows(const sv_layout& layout) {
  return layout.count_bytes == 2 ? SV_ROWS_MAX_COUNT16 : INT32_MAX;
}

void sv_set_last_error(int32_t code) {
  sv_last_error = g_layout->error_bytes == 2 ? static_cast<int16_t>(code) : code;
}
