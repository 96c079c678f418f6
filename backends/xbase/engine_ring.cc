// XBS_ARCV's ring tables: the maximum record count kept in the index expression field of the
// table's catalogue row, beside the place of the next row written over.
#include "backends/xbase/engine_ring.h"

#include <algorithm>

#include "backends/xbase/engine/catalogue_table.h"
#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine_entry.h"
#include "backends/xbase/exec/exec_define.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/string_helpers.h"

namespace {

int set_maxrec(SVSESS* session, char* table, uint32_t max_records) {
  xb_session* s = database_entry(session, table != nullptr, FNC_HS_MAXR, nullptr);
  if (!s) return -1;
  xb_errors.last_table = 0;
  db_context* ctx = s->context;
  if (!open_system_table(ctx, false)) return xb_fail(XB_ERR_NODBOPEN);
  string_to_upper(table);
  // A ring would drop the engine's own rows: the catalogue tables keep every row.
  if (is_catalogue_name(table)) {
    catalogue_unlock(ctx);
    return refuse_catalogue_change(table);
  }
  if (find_table_row(ctx, table) != 0) {
    catalogue_unlock(ctx);
    return xb_fail(XB_ERR_TBLNOTFOUND);
  }
  open_table* sys = ctx->system;
  xbase_go(sys->data, sys->remembered);
  XbaseField* exp = xbase_field(sys->data, "INDX_EXP");
  if (!exp) {
    sv_latch_kit_error();
    catalogue_unlock(ctx);
    return xb_fail(XB_ERR_COLUMN);
  }
  unsigned long old_max = 0, cur = 0;
  parse_ring_text(xbase_field_text(exp), &old_max, &cur);
  xbase_assign(exp, ring_text(max_records, cur));
  if (catalogue_write_current(sys) != 0) return -1;
  for (open_table* t : ctx->tables) {
    if (t->name != table) continue;
    t->ring_max = max_records;
    t->ring_cur = std::max<unsigned long>(cur, t->ring_cur);
    t->ring_saved = cur;
  }
  catalogue_unlock(ctx);
  return 0;
}

}  // namespace

int sv_set_maxrec(SVSESS* session, char* table, uint32_t max_records) {
  return sv_memory_guarded([&] { return set_maxrec(session, table, max_records); }, [&] {
    // The catalogue's locks go with the refused change.
    if (session) sv_memory_guarded([&] { catalogue_unlock(as_session(session)->context); });
    return -1;
  });
}
