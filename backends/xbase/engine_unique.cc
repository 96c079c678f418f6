// XBS_ARCV's unique index: the catalogue table's index rows of the table, the first unique one's
// columns described by the kit's describe by select.
#include <algorithm>
#include <cstring>
#include <string>

#include "backends/xbase/engine/catalogue_table.h"
#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine_describe.h"
#include "backends/xbase/engine_entry.h"
#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/string_helpers.h"

namespace {

// Upper-cases the name in the caller's buffer. The first index row whose UNIQFLAG starts with T,
// Y, t or y supplies INDX_COL. The catalogue is unlocked after the walk whether a unique row was
// found or not.
SVDA* describe_unique_index(SVSESS* session, char* table) {
  xb_session* s = database_entry(session, table != nullptr, FNC_HS_UNIQ, table);
  if (!s) return nullptr;
  string_to_upper(table);
  db_context* ctx = s->context;
  if (!open_system_table(ctx, false)) return nullptr;
  if (find_table_row(ctx, table) != 0) {
    sv_last_error = XB_ERR_TBLNOTFOUND;
    return nullptr;
  }
  std::string columns;
  for (int rc = find_index_row(ctx, table, nullptr); rc == 0; rc = next_index_row(ctx, table)) {
    open_table* sys = ctx->system;
    xbase_go(sys->data, sys->remembered);
    const std::string flag = catalogue_word(sys, "UNIQFLAG");
    if (!flag.empty() && std::strchr("TYty", flag[0])) {
      columns = catalogue_word(sys, "INDX_COL");
      break;
    }
  }
  catalogue_unlock(ctx);
  if (columns.empty()) {
    sv_last_error = XB_NOTFOUND;
    return nullptr;
  }
  // Only a list that begins with '+' is rewritten: "+NAME+CITY" becomes " NAME,CITY". Any other
  // list is passed on as stored.
  if (columns[0] == '+') {
    columns[0] = ' ';
    std::replace(columns.begin(), columns.end(), '+', ',');
  }
  return sv_describe_index_columns(session, columns, table, sv_describe_select);
}

}  // namespace

// When memory is refused, the catalogue locks that the walk took are let go before null is
// returned.
SVDA* sv_describe_unique_index(SVSESS* session, char* table) {
  return sv_memory_guarded([&] { return describe_unique_index(session, table); }, [&]() -> SVDA* {
    // The catalogue's locks go with the refused walk over its rows.
    if (session) sv_memory_guarded([&] { catalogue_unlock(as_session(session)->context); });
    return nullptr;
  });
}
