// The engine's settings of the xBase library.
#include "backends/xbase/engine/library_settings.h"

// xbase_init fills the defaults first, so every field not assigned below keeps the library's own
// value.
XbaseSettings xb_library_settings(bool write_through) {
  XbaseSettings s;
  xbase_init(&s);
  s.auto_open_index = false;
  s.report_open_failure = false;
  s.report_go_missing = false;
  s.report_field_name = false;
  s.report_skip_missing = false;
  s.report_tag_name = false;
  s.lock_before_read = false;
  s.unique_error = E4UNIQUE;
  s.write_through = write_through;
  return s;
}
