// A table's first unique index from the server's system tables (sysindexes, syscolumns,
// systypes): its key columns as the entries of a new descriptor.
#include <string>

#include "backends/sybase/tds_batch.h"
#include "backends/sybase/tds_describe.h"
#include "backends/sybase/tds_report.h"
#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"

namespace {

// The single sysindexes row that describe_keys binds with INTBIND and SMALLBIND. Each field's type
// must match the bind's width: DBINT for the id, DBSMALLINT for the other two.
struct index_head {
  DBINT id = 0;
  DBSMALLINT indid = 0;
  DBSMALLINT keycnt = 0;
};

}  // namespace

namespace {

// Works in two steps. First it reads the lowest-numbered unique index's head from sysindexes.
// Then, for each key position, it sends one two-statement batch: syscolumns gives the name and
// length, systypes gives the type. The caller owns the descriptor it returns. Every failure
// returns null with the error reported.
SVDA* describe_keys(SVSESS* session, char* table) {
  auto* s = static_cast<tds_session*>(session);
  if (!s || !table) return nullptr;
  // The table name is pasted between double quotes into every query below, so it is checked before
  // any query is built.
  if (!tds_table_name_ok(table)) {
    sv_set_error(TDS_BAD_NAME, table);
    return nullptr;
  }
  std::string query;
  const char* label = "dbcancel";
  index_head head;
  svda_ptr d;
  int keys = 0;
  // Drains any results an earlier call left pending, so this call's results are the next ones
  // read.
  if (!tds_cancel(s)) goto failed;
  s->results_owner = nullptr;
  // (status & 2) = 2 keeps only unique indexes. Ascending indid puts a unique clustered index
  // (indid 1) ahead of the others.
  query = msg_format("Select id, indid, keycnt from sysindexes where id =  object_id(\"%s\") and (status & 2) = 2 "
                     "order by indid asc",
                     table);
  label = "dbcmd";
  if (dbcmd(s->dbproc, query.c_str()) == FAIL) goto failed;
  label = "dbsqlexec";
  if (dbsqlexec(s->dbproc) == FAIL) goto failed;
  label = "dbresults";
  if (dbresults(s->dbproc) != SUCCEED) goto failed;
  // No rows means the table has no unique index. That sets its own error, without a DB-Library
  // report.
  if (DBROWS(s->dbproc) == FAIL) {
    tds_cancel(s);
    sv_set_error(TDS_NO_UNIQUE_INDEX, "sv_describe_unique_index");
    return nullptr;
  }
  label = "dbbind";
  if (dbbind(s->dbproc, 1, INTBIND, 0, reinterpret_cast<BYTE*>(&head.id)) == FAIL ||
      dbbind(s->dbproc, 2, SMALLBIND, 0, reinterpret_cast<BYTE*>(&head.indid)) == FAIL ||
      dbbind(s->dbproc, 3, SMALLBIND, 0, reinterpret_cast<BYTE*>(&head.keycnt)) == FAIL)
    goto failed;
  label = "dbnextrow";
  // Only the first row is used; the cancel that follows discards the rest.
  if (dbnextrow(s->dbproc) != REG_ROW) goto failed;
  tds_cancel(s);
  // A non-clustered index counts the row's locator among its keys.
  keys = head.indid == 1 ? head.keycnt : head.keycnt - 1;
  // Examples: indid 1 with keycnt 2 gives 2 keys; indid 3 with keycnt 3 gives 2. A count below
  // zero still makes an empty descriptor, and the loop then does not run.
  d.reset(svda_new(keys < 0 ? 0 : keys));
  // d owns the descriptor, so every early return below frees it.
  if (!d) {
    sv_memory_refused();
    return nullptr;
  }
  // i is index_col's 1-based key position; its entry is var[i - 1].
  for (int i = 1; i <= keys; ++i) {
    query = msg_format("Select name, length from syscolumns where id  = %d and name = index_col(\"%s\", %d, %d)",
                       static_cast<int>(head.id), table, static_cast<int>(head.indid), i);
    std::string second = msg_format(
        " Select type from systypes where usertype =  (select usertype from syscolumns where id = %d and name =  "
        "index_col(\"%s\", %d, %d))",
        static_cast<int>(head.id), table, static_cast<int>(head.indid), i);
    char name[TDS_NAME_MAX + 2] = {};
    DBSMALLINT length = 0;
    DBSMALLINT type = 0;
    label = "dbcmd";
    // Both statements go into one batch, so one dbsqlexec yields two result sets, read in order.
    // The query keeps the whole batch text so that reports show it.
    if (dbcmd(s->dbproc, query.c_str()) == FAIL || dbcmd(s->dbproc, second.c_str()) == FAIL) goto failed;
    query += second;
    label = "dbsqlexec";
    if (dbsqlexec(s->dbproc) == FAIL) goto failed;
    label = "dbresults";
    if (dbresults(s->dbproc) != SUCCEED) goto failed;
    label = "dbbind";
    if (dbbind(s->dbproc, 1, NTBSTRINGBIND, sizeof name, reinterpret_cast<BYTE*>(name)) == FAIL ||
        dbbind(s->dbproc, 2, SMALLBIND, 0, reinterpret_cast<BYTE*>(&length)) == FAIL)
      goto failed;
    label = "dbnextrow";
    if (dbnextrow(s->dbproc) != REG_ROW) goto failed;
    // Discards what is left of the first result set so that the next dbresults reaches the
    // systypes one.
    dbcanquery(s->dbproc);
    label = "dbresults";
    if (dbresults(s->dbproc) != SUCCEED) goto failed;
    label = "dbbind";
    if (dbbind(s->dbproc, 1, SMALLBIND, 0, reinterpret_cast<BYTE*>(&type)) == FAIL) goto failed;
    label = "dbnextrow";
    if (dbnextrow(s->dbproc) != REG_ROW) goto failed;
    tds_cancel(s);
    svda_var& key = d->var[i - 1];
    svda_set_name(d.get(), key, name);
    key.sql_len = static_cast<uint16_t>(length);
    // Every key entry is marked nullable, whatever the column allows.
    key.nullable = 1;
    if (!tds_entry_from_type(key, type, true, tds_type_source::index_key)) {
      sv_set_error(TDS_UNSUPPORTED_TYPE, name);
      sv_report_db_error(FNC_HS_UNIQ, s, name, query.c_str());
      return nullptr;
    }
  }
  sv_report_clear();
  return d.release();
failed:
  // Reports the label of the step that failed, with the query text once one exists. The cancel
  // leaves no results pending for the session's next call.
  sv_report_db_error(FNC_HS_UNIQ, s, label, query.empty() ? nullptr : query.c_str());
  tds_cancel(s);
  return nullptr;
}

}  // namespace

// Clears the last error, then runs describe_keys under the memory guard. If memory is refused, the
// guard returns tds_describe_refused's result instead.
SVDA* sv_describe_unique_index(SVSESS* session, char* table) {
  sv_report_clear();
  return sv_memory_guarded([&] { return describe_keys(session, table); },
                           [&] { return tds_describe_refused(static_cast<tds_session*>(session)); });
}
