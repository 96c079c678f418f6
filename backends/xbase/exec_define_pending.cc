// Stand-in for the definition statements until they are built: each is refused as not supported.
// The client-write check already stands here; the definition layer's files take both over.
#include "backends/xbase/engine_errors.h"
#include "backends/xbase/exec_define.h"

namespace {
int not_supported() {
  sv_last_error = -1501;
  sv_set_last_text("Statements are not supported yet.");
  return -1;
}
}  // namespace

int exec_create_table(db_context*, cursor_state&, const SVDA*) { return not_supported(); }
int exec_drop_table(db_context*, cursor_state&, const SVDA*) { return not_supported(); }
int exec_create_index(db_context*, cursor_state&, const SVDA*) { return not_supported(); }
int exec_drop_index(db_context*, cursor_state&, const SVDA*) { return not_supported(); }

int table_accepts_client_writes(const open_table* table) {
  if (!table_is_catalogue(table)) return 0;
  sv_last_error = -1202;  // no write permission on the engine's own files
  return -1;
}
