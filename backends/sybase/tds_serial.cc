// Serial numbers in serial_table: read and advanced by two stored procedures that each session
// makes for itself on first use (advancing in a transaction that holds the key's row), set up by a
// plain INSERT, the table made on first need.
#include "backends/sybase/tds_serial.h"

#include <cstring>
#include <string>

#include "backends/sybase/tds_batch.h"
#include "backends/sybase/tds_procs.h"
#include "backends/sybase/tds_report.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"

namespace {

// The columns of the references, as kCreateTexts and the procedures' parameters declare them.
constexpr size_t kTableRefMax = 32;
constexpr size_t kKeyRefMax = 64;

// Run in this order by sv_create_serial_table; the unique index on the two references is what
// makes a second INSERT of the same key fail as a duplicate, which set_serial takes as the key
// existing.
constexpr const char* kCreateTexts[] = {
    "CREATE TABLE serial_table (table_ref varchar(32), key_ref varchar(64), cur_val int, increment smallint)",
    "CREATE UNIQUE INDEX serial_table_index ON serial_table (table_ref, key_ref)",
    "GRANT SELECT, INSERT, UPDATE ON serial_table TO PUBLIC",
};

// Both references fit their columns; else the failure is set, naming the reference that does not.
bool refs_fit(const char* table, const char* key) {
  // The table reference is checked first, so when both are too long the table's is named; a
  // 33-byte table reference fails against the 32 allowed.
  const char* long_one = std::strlen(table) > kTableRefMax ? table : std::strlen(key) > kKeyRefMax ? key : nullptr;
  if (!long_one) return true;
  sv_set_error(TDS_SERIAL_REF_LONG, long_one);
  return false;
}

// The owner of serial_table as sv_serial_owner last found it (empty: no table); the procedures'
// texts name the table through it.
struct serial_table_owner {
  std::string name;
};

serial_table_owner& table_owner() {
  static serial_table_owner o;
  return o;
}

// The owner is read when the text is made, so the procedure names the table as qualified by the
// owner found then.
std::string read_proc_text(const std::string& name) {
  return msg_format("create proc %s (@1 varchar(32), @2 varchar(64)) as begin select cur_val from %s.serial_table "
                    "where table_ref = @1 and key_ref = @2 end",
                    name.c_str(), table_owner().name.c_str());
}

// The update comes before the select inside one transaction, so the select returns the value after
// this call's increment: cur_val 5 with increment 2 gives 7.
std::string next_proc_text(const std::string& name) {
  const char* owner = table_owner().name.c_str();
  return msg_format("create proc %s (@1 varchar(32), @2 varchar(64)) as begin BEGIN TRAN", name.c_str()) +
         msg_format(" UPDATE %s.serial_table SET cur_val = cur_val + increment WHERE table_ref = @1 AND key_ref = @2",
                    owner) +
         msg_format(" SELECT cur_val FROM %s.serial_table HOLDLOCK WHERE table_ref = @1 AND key_ref = @2", owner) +
         " COMMIT TRAN end";
}

}  // namespace

// The owner is cleared first, so a failed lookup leaves it empty, as when no table exists. label
// follows the step in progress and names the one that failed in the report.
int sv_serial_owner(tds_session* s, int function) {
  std::string& owner = table_owner().name;
  owner.clear();
  char name[TDS_NAME_MAX + 2] = {};
  const char* label = "dbcmd";
  if (dbcmd(s->dbproc, "SELECT user_name(uid) FROM sysobjects WHERE name = 'serial_table'") == FAIL) goto failed;
  label = "dbsqlexec";
  if (dbsqlexec(s->dbproc) == FAIL) goto failed;
  label = "dbresults";
  if (dbresults(s->dbproc) != SUCCEED) goto failed;
  // No row means no serial_table: the owner stays empty and the lookup still returns 0.
  if (DBROWS(s->dbproc) == SUCCEED) {
    label = "dbbind";
    if (dbbind(s->dbproc, 1, NTBSTRINGBIND, sizeof name, reinterpret_cast<BYTE*>(name)) == FAIL) goto failed;
    label = "dbnextrow";
    const STATUS rc = dbnextrow(s->dbproc);
    if (rc == FAIL) goto failed;
    if (rc == REG_ROW) owner = name;
  }
  // The remaining results are cancelled before returning 0; a failed cancel is reported under
  // FNC_HS_SUID whatever function was passed.
  if (!tds_cancel(s)) {
    sv_report_db_error(FNC_HS_SUID, s, "dbcancel", nullptr);
    return -1;
  }
  return 0;
failed:
  sv_report_db_error(function, s, label, nullptr);
  tds_cancel(s);
  return -1;
}

int sv_make_read_proc(tds_session* s) {
  // A null statement keeps any procedure text out of the report; FNC_HS_RDID and FNC_HS_NXID are
  // also among sv_send_ddl's quiet functions.
  return tds_create_named(s, &s->read_proc, FNC_HS_RDID, nullptr, read_proc_text);
}

int sv_make_next_proc(tds_session* s) {
  return tds_create_named(s, &s->next_proc, FNC_HS_NXID, nullptr, next_proc_text);
}

// Each statement goes through the ordinary prepare and execute, with a commit after it; the first
// failure stops the rest and leaves the earlier ones done. The owner is read again at the end so
// the procedure texts can name the new table.
int sv_create_serial_table(tds_session* s) {
  for (const char* text : kCreateTexts) {
    std::string copy = text;
    SVSTMT* c = sv_prepare(s, copy.data(), nullptr, nullptr);
    if (!c) return -1;
    const int rc = sv_exec(c);
    // The commit and the close clear the report: a failed statement's is put back after them.
    const sv_report_kept failed = sv_report_keep();
    sv_commit(s);
    sv_close_cursor(c);
    if (rc != 0) {
      sv_report_restore(failed);
      return -1;
    }
  }
  return sv_serial_owner(s, FNC_HS_SUID);
}

namespace {

int add_text_param(tds_session* s, const char* text) {
  const auto length = static_cast<DBINT>(std::strlen(text));
  // The parameter has no name: the procedure receives the values by position, table then key.
  return dbrpcparam(s->dbproc, nullptr, 0, SYBVARCHAR, -1, length,
                    reinterpret_cast<BYTE*>(const_cast<char*>(text)));
}

// One call of the session's read or next procedure.
int call_serial_proc(tds_session* s, bool next, const char* table, const char* key, int32_t* value) {
  const int function = next ? FNC_HS_NXID : FNC_HS_RDID;
  const char* operation = next ? "sv_next_serialid" : "sv_read_serialid";
  std::string& proc = next ? s->next_proc : s->read_proc;
  sv_report_clear();
  // The cancel comes before any check, and results_owner is cleared, since this call's batches
  // take the connection over from any cursor's pending results.
  if (!tds_cancel(s)) {
    sv_report_db_error(function, s, "dbcancel", nullptr);
    return -1;
  }
  s->results_owner = nullptr;
  if (!table || !key || !value) {
    sv_set_error(TDS_SERVER_FAILED, nullptr);
    return -1;
  }
  if (!refs_fit(table, key)) return -1;
  // The procedure is made on the first call per session; a missing table is reported as code 208
  // and is not created here.
  if (proc.empty()) {
    if (sv_serial_owner(s, function) != 0) return -1;
    if (table_owner().name.empty()) {
      tds_set_no_serial_table(operation);
      return -1;
    }
    if ((next ? sv_make_next_proc(s) : sv_make_read_proc(s)) != 0) return -1;
  }
  sv_report_clear();
  const char* label = "dbrpcinit";
  int rows = 0;
  DBINT got = 0;
  RETCODE rc;
  if (dbrpcinit(s->dbproc, proc.c_str(), 0) == FAIL) goto failed;
  label = "dbrpcparam";
  if (add_text_param(s, table) == FAIL || add_text_param(s, key) == FAIL) goto failed;
  label = "dbrpcsend";
  if (dbrpcsend(s->dbproc) == FAIL) goto failed;
  label = "dbsqlok";
  if (dbsqlok(s->dbproc) == FAIL) goto failed;
  label = "dbresults";
  // Every result set is read through; got is bound anew in each set with rows, so it ends with the
  // last row's value and rows counts them all.
  while ((rc = dbresults(s->dbproc)) != NO_MORE_RESULTS) {
    if (rc == FAIL) goto failed;
    if (DBROWS(s->dbproc) != SUCCEED) continue;
    label = "dbbind";
    if (dbbind(s->dbproc, 1, INTBIND, 0, reinterpret_cast<BYTE*>(&got)) == FAIL) goto failed;
    label = "dbnextrow";
    STATUS row;
    while ((row = dbnextrow(s->dbproc)) == REG_ROW) ++rows;
    if (row == FAIL) goto failed;
    label = "dbresults";
  }
  {
    // The return status is read only after all results and recorded for the SYBERR_RETPROC text.
    const int status = dbhasretstat(s->dbproc) ? dbretstatus(s->dbproc) : 0;
    tds_set_return_status(status);
    label = "dbresults";
    // A server message above level 10 fails the call even when every DB-Library call succeeded.
    if (tds_server_error()) goto failed;
    if (status != 0) {
      sv_set_last_error(TDS_RESERVED_STATUS);
      label = "dbretstatus";
      goto failed;
    }
    // No row came back, so the key has no row in the table: TDS_END_OF_ROWS, whose status is
    // HSENDOFFETCH.
    if (rows == 0) {
      sv_set_error(TDS_END_OF_ROWS, nullptr);
      return -1;
    }
  }
  *value = got;
  sv_report_clear();
  return 0;
failed:
  sv_report_db_error(function, s, label, nullptr);
  tds_cancel(s);
  return -1;
}

// A text as a quoted literal, every quote doubled.
std::string quoted(const char* text) {
  // Doubling keeps a quote inside the literal: it's becomes 'it''s'.
  std::string out = "'";
  for (const char* p = text; *p; ++p) {
    if (*p == '\'') out += '\'';
    out += *p;
  }
  return out + "'";
}

bool key_exists_message(int32_t code) { return code == TDS_MSG_DUPLICATE_KEY || code == TDS_MSG_ABORTED; }

// A serial operation that memory refused: nothing of it stays half sent or pending.
int serial_refused(tds_session* s) {
  tds_abandon(s);
  return -1;
}

int serial_call(SVSESS* session, bool next, const char* table, const char* key, int32_t* value) {
  auto* s = static_cast<tds_session*>(session);
  return sv_memory_guarded(
      [&] {
        if (!s) {
          sv_set_error(TDS_SERVER_FAILED, nullptr);
          return -1;
        }
        return call_serial_proc(s, next, table, key, value);
      },
      [&] { return serial_refused(s); });
}

// Order: arguments, cancel, reference lengths, owner lookup, table creation when none exists, then
// the INSERT.
int set_serial(tds_session* s, const char* table_ref, const char* key_ref, int32_t start, int16_t increment) {
  if (!s || !table_ref || !key_ref) {
    sv_set_error(TDS_SERVER_FAILED, nullptr);
    return -1;
  }
  if (!tds_cancel(s)) {
    sv_report_db_error(FNC_HS_SUID, s, "dbcancel", nullptr);
    return -1;
  }
  s->results_owner = nullptr;
  if (!refs_fit(table_ref, key_ref)) return -1;
  if (sv_serial_owner(s, FNC_HS_SUID) != 0) return -1;
  if (table_owner().name.empty() && sv_create_serial_table(s) != 0) return -1;
  sv_report_clear();
  // For table t, key k, start 1 and increment 1 this is INSERT INTO serial_table VALUES ('t', 'k',
  // 1, 1); the references go in quoted, the numbers as decimal text.
  const std::string insert = "INSERT INTO serial_table VALUES (" + quoted(table_ref) + ", " + quoted(key_ref) + ", " +
                             std::to_string(start) + ", " + std::to_string(increment) + ")";
  const char* label = "dbcmd";
  RETCODE rc;
  if (dbcmd(s->dbproc, insert.c_str()) == FAIL) goto failed;
  label = "dbsqlexec";
  // A key that exists already stays as it is: set-up succeeds.
  if (dbsqlexec(s->dbproc) == FAIL) {
    if (!key_exists_message(tds_last_message())) goto failed;
    tds_cancel(s);
    sv_report_clear();
    return 0;
  }
  label = "dbresults";
  // A failing result set whose last message counts as the key existing ends the loop; any other
  // failure is reported.
  while ((rc = dbresults(s->dbproc)) != NO_MORE_RESULTS) {
    if (rc == FAIL && !key_exists_message(tds_last_message())) goto failed;
    if (rc == FAIL) break;
  }
  // A server error seen during the batch fails the set-up too, unless the last message counts as
  // the key existing.
  if (tds_server_error() && !key_exists_message(tds_last_message())) goto failed;
  tds_cancel(s);
  sv_report_clear();
  return 0;
failed:
  sv_report_db_error(FNC_HS_SUID, s, label, nullptr);
  tds_cancel(s);
  return -1;
}

}  // namespace

int sv_read_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t* value) {
  return serial_call(session, false, table_ref, key_ref, value);
}

int sv_next_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t* value) {
  return serial_call(session, true, table_ref, key_ref, value);
}

// The report is cleared here, before the guard; the read and next paths leave their clear to
// call_serial_proc, after its cancel.
int sv_set_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t start, int16_t increment) {
  sv_report_clear();
  auto* s = static_cast<tds_session*>(session);
  return sv_memory_guarded([&] { return set_serial(s, table_ref, key_ref, start, increment); },
                           [&] { return serial_refused(s); });
}
