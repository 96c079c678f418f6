// XBS_ARCV's describes, by the statement layer (exec_describe.h) without preparing a cursor.
#include "backends/xbase/engine_describe.h"

#include "backends/xbase/engine_entry.h"
#include "backends/xbase/exec/exec_describe.h"
#include "core/backend/backend_kit.h"
#include "core/backend/svda.h"
#include "lib/hs_names.h"
#include "lib/string_helpers.h"

namespace {

// The table name is upper-cased in place, so the caller's buffer changes, but only once
// database_entry has refused a null name (-1103) or a session without its database (-1201).
SVDA* describe(SVSESS* session, char* table) {
  xb_session* s = database_entry(session, table != nullptr, FNC_HS_DESC, table);
  if (!s) return nullptr;
  string_to_upper(table);
  return describe_table(s, table);
}

int describe_sql(SVSESS* session, char* text, SVDA** params, SVDA** results) {
  xb_session* s = database_entry(session, text && params && results, FNC_HS_DSQL, text);
  if (!s) return -1;
  const int rc = describe_statement(s, text, params, results);
  if (rc != 0) return rc;
  // Either descriptor may be absent after success; each one present has its parameters marked
  // input and its results output.
  if (SVDA* p = *params)
    for (int32_t i = 0; i < p->count; ++i) p->var[i].direction = SVDA_DIR_INPUT;
  if (SVDA* r = *results)
    for (int32_t i = 0; i < r->count; ++i) r->var[i].direction = SVDA_DIR_OUTPUT;
  return 0;
}

}  // namespace

SVDA* sv_describe(SVSESS* session, char* table) {
  return sv_memory_guarded([&] { return describe(session, table); }, nullptr);
}

int sv_describe_sql(SVSESS* session, char* text, SVDA** params, SVDA** results) {
  // Both outputs are cleared first, so that a refusal before the describe leaves nothing for the
  // caller to free; when memory is refused, whatever was built is dropped and the answer is -1.
  if (params) *params = nullptr;
  if (results) *results = nullptr;
  return sv_memory_guarded([&] { return describe_sql(session, text, params, results); }, [&] {
    sv_drop_described(params, results);
    return -1;
  });
}

SVDA* sv_describe_select(SVSESS* session, char* text) {
  return sv_memory_guarded(
      [&]() -> SVDA* {
        xb_session* s = database_entry(session, text != nullptr, FNC_HS_DSQL, text);
        return s ? exec_describe_select(s, text) : nullptr;
      },
      nullptr);
}
