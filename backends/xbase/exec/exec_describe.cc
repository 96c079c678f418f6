// Describing without preparing: a table's columns, and a statement's parameters and select list.
// The table is opened without a cursor and released again; nothing stays behind but the
// descriptors handed to the caller.
#include "backends/xbase/exec/exec_describe.h"

#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/exec/exec_prepare.h"

namespace {

// The table opened for a describe, released when it goes.
class described_table {
 public:
  // Looks the table up with no cursor. If the lookup fails without setting a code of its own, it
  // sets the table-not-found code, so the caller always has a failure to report.
  described_table(db_context* ctx, const std::string& name) : ctx_(ctx) {
    const int32_t before = sv_last_error;
    table_ = find_table(nullptr, ctx, name);
    if (!table_ && sv_last_error == before) sv_last_error = XB_ERR_TBLNOTFOUND;
  }
  // Releases the table only if it was found, but clears xb_errors.last_table in every case.
  ~described_table() {
    if (table_) release_table(ctx_, table_);
    xb_errors.last_table = 0;
  }
  described_table(const described_table&) = delete;
  described_table& operator=(const described_table&) = delete;
  open_table* get() const { return table_; }

 private:
  db_context* ctx_;
  open_table* table_ = nullptr;
};

// These kinds have no descriptors, so describe_statement returns 0 for them with both outputs
// still null.
bool no_descriptor_kind(int32_t kind) {
  return kind == SQLK_DROP_TABLE || kind == SQLK_DROP_INDEX || kind == SQLK_CREATE_TABLE ||
         kind == SQLK_CREATE_INDEX || kind == SQLK_CREATE_UNIQUE_INDEX || kind == SQLK_PACK_TABLE;
}

}  // namespace

SVDA* describe_table(xb_session* session, const char* table) {
  if (!session || !session->context || !table) {
    sv_last_error = XB_ERR_INVARGS;
    return nullptr;
  }
  described_table t(session->context, table);
  if (!t.get()) return nullptr;
  svda_ptr d = descriptor_of_columns(t.get());
  // The descriptor is handed over only once binding succeeds; on a failure svda_ptr frees it.
  if (!d || bind_descriptor(t.get(), d.get(), nullptr) != 0) return nullptr;
  return d.release();
}

int describe_statement(xb_session* session, char* text, SVDA** params, SVDA** results) {
  if (!params || !results) {
    sv_last_error = XB_ERR_INVARGS;
    return -1;
  }
  *params = nullptr;
  *results = nullptr;
  if (!session || !session->context || !text) {
    sv_last_error = XB_ERR_INVARGS;
    return -1;
  }
  std::string copy = text;
  std::unique_ptr<sql_statement> st = sql_parse(copy);
  xb_errors.last_table = 0;
  if (!st) return -1;
  if (no_descriptor_kind(st->kind)) return 0;
  described_table t(session->context, st->table);
  if (!t.get()) return -1;
  svda_ptr select = st->select ? descriptor_of_entries(*st->select) : nullptr;
  // A SELECT with no select list is described by every column of the table.
  if (st->kind == SQLK_SELECT && !st->select) select = descriptor_of_columns(t.get());
  svda_ptr param = st->params ? descriptor_of_entries(*st->params) : nullptr;
  // Any code already set stops the describe here, including one left by the descriptor builders.
  if (sv_last_error != 0) return -1;
  if (bind_descriptor(t.get(), select.get(), nullptr) != 0) return -1;
  // Only the parameter binding gets the statement's entries. Ownership passes to the caller only
  // after both binds succeed.
  if (bind_descriptor(t.get(), param.get(), st->params ? &*st->params : nullptr) != 0) return -1;
  *params = param.release();
  *results = select.release();
  return 0;
}

SVDA* exec_describe_select(xb_session* session, char* text) {
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  if (describe_statement(session, text, &params, &results) != 0) return nullptr;
  // Only the select list is returned, so the parameter descriptor is destroyed here.
  svda_destroy(params);
  return results;
}
