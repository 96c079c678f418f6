// The unique index's describe: the driver's statistics of the table name its first unique index,
// whose columns the kit describes through a SELECT of them.
#include <cstdio>
#include <string>

#include "backends/odbc/odbc_backend.h"
#include "backends/odbc/odbc_connection.h"
#include "backends/odbc/odbc_describe.h"
#include "backends/odbc/odbc_report.h"
#include "backends/odbc/odbc_rows.h"
#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/text_format.h"

namespace {

// The longest table name the describe accepts; odbc_is_table_name refuses a longer one before any
// catalogue call.
constexpr size_t kIndexTableMax = 128;

// The copy of at most ODBC_NAME_MAX characters that a lower-casing product looks its catalogue up with.
std::string lowered(const char* text) {
  // The zeroed buffer and snprintf cut the text at ODBC_NAME_MAX characters and always end it with
  // a NUL for text_lower.
  char copy[ODBC_NAME_MAX + 1] = {};
  std::snprintf(copy, sizeof copy, "%s", text);
  text_lower(copy);
  return copy;
}

// Binds columns 6, 7 and 9 of the ODBC statistics result set (INDEX_NAME, TYPE, COLUMN_NAME) on
// the connection's own statement, asks for the table's unique indexes and joins the column names
// of the first index into a comma list that sv_describe_index_columns describes. Every exit after
// the binding resets the own statement, whose bindings point at this frame's buffers.
SVDA* describe_keys(SVSESS* session, char* table) {
  if (!table) return nullptr;
  auto* s = static_cast<odbc_session*>(session);
  if (!odbc_is_table_name(table, kIndexTableMax)) {
    odbc_refuse_table_name(FNC_HS_UNIQ, s, table);
    return nullptr;
  }
  if (!odbc_can_describe(FNC_HS_UNIQ, session)) return nullptr;
  odbc_connection* c = s->connection;
  drain_single_thread_select(s, nullptr);

  SQLCHAR index_name[ODBC_NAME_MAX + 1] = {}, column_name[ODBC_NAME_MAX + 1] = {};
  SQLSMALLINT type = 0;
  SQLLEN index_ind = 0, type_ind = 0, column_ind = 0;
  if (!odbc_ok(SQLBindCol(c->own, 6, SQL_C_CHAR, index_name, sizeof index_name, &index_ind)) ||
      !odbc_ok(SQLBindCol(c->own, 7, SQL_C_SHORT, &type, 0, &type_ind)) ||
      !odbc_ok(SQLBindCol(c->own, 9, SQL_C_CHAR, column_name, sizeof column_name, &column_ind))) {
    odbc_report_own(FNC_HS_UNIQ, s, "SQLBindCol", table);
    odbc_reset_own(c);
    return nullptr;
  }
  // An owner or schema before the last '.' is the catalogue's owner argument.
  const std::string name = (c->flags & ODBC_POSTGRESQL) ? lowered(table) : std::string(table);
  // A split at the last dot: "sales.orders" gives owner "sales" and table "orders", while "a.b.c"
  // gives owner "a.b".
  const size_t dot = name.rfind('.');
  std::string owner = dot == std::string::npos ? std::string() : name.substr(0, dot);
  std::string bare = dot == std::string::npos ? name : name.substr(dot + 1);
  // With no owner the argument is null, so the catalogue search is not limited to one schema.
  SQLCHAR* owner_arg = owner.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(owner.data());
  const SQLRETURN rc = odbc_retry([&] {
    return SQLStatistics(c->own, nullptr, 0, owner_arg, owner_arg ? SQL_NTS : 0,
                         reinterpret_cast<SQLCHAR*>(bare.data()), SQL_NTS, SQL_INDEX_UNIQUE, SQL_ENSURE);
  });
  if (!odbc_ok(rc)) {
    odbc_report_own(FNC_HS_UNIQ, s, "SQLStatistics", table);
    odbc_reset_own(c);
    return nullptr;
  }
  std::string first_index, columns;
  SQLRETURN fetched;
  while (SQL_SUCCEEDED(fetched = odbc_retry([&] { return SQLFetch(c->own); }))) {
    // A SQL_TABLE_STAT row describes the table itself, not an index column.
    if (type_ind != SQL_NULL_DATA && type == SQL_TABLE_STAT) continue;
    if (column_ind == SQL_NULL_DATA) continue;
    const std::string index = index_ind == SQL_NULL_DATA ? std::string() : reinterpret_cast<const char*>(index_name);
    // ODBC orders the rows by index and ordinal position, so the first index's columns come
    // together: rows (pk, id), (pk, part), (ux, code) give "id, part".
    if (columns.empty()) first_index = index;
    else if (index != first_index) break;
    if (!columns.empty()) columns += ", ";
    columns += reinterpret_cast<const char*>(column_name);
  }
  // The loop ends by a break with a success code, by SQL_NO_DATA_FOUND, or by a failure; only the
  // last is reported.
  if (!SQL_SUCCEEDED(fetched) && fetched != SQL_NO_DATA_FOUND) {
    sv_set_last_error(fetched);
    odbc_report_own(FNC_HS_UNIQ, s, "SQLFetch", table);
    odbc_reset_own(c);
    return nullptr;
  }
  odbc_reset_own(c);
  if (columns.empty()) {
    // The table has no unique index: the no-rows answer.
    sv_set_last_error(SQL_NO_DATA_FOUND);
    odbc_report_own(FNC_HS_UNIQ, s, "SQLStatistics", table);
    return nullptr;
  }
  return sv_describe_index_columns(session, columns, table,
                                   [](SVSESS* on, char* text) { return sv_describe_text(on, text, FNC_HS_UNIQ); });
}

}  // namespace

SVDA* sv_describe_unique_index(SVSESS* session, char* table) {
  sv_set_last_error(0);
  return sv_memory_guarded([&] { return describe_keys(session, table); },
                           [&] { return odbc_describe_refused(session); });
}
