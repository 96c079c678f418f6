// Serial numbers kept in SERIAL_TABLE, through the kit's SERIAL statements
// (core/backend/serial_kit.h) with the Oracle back-end's texts, transaction and reports. The select
// and the advance are kept on the session; the insert is closed after each set-up, as open cursors
// of an Oracle session are few.
#include "backends/oracle/oci_backend.h"
#include "backends/oracle/oci_report.h"
#include "core/backend/backend.h"
#include "core/backend/serial_kit.h"
#include "lib/hs_names.h"

namespace {

constexpr char kInsert[] = "INSERT INTO SERIAL_TABLE (CUR_VAL, INCR_VAL, TABLE_REF, KEY_REF) VALUES (?, ?, ?, ?)";

SVSTMT** cursors(SVSESS* session) { return oracle_session_of(session)->serial_cursors; }

bool usable(SVSESS* session, int function) {
  if (session) return true;
  oci_bad_argument(function, nullptr,
                   function == FNC_HS_SUID   ? "sv_set_serialid"
                   : function == FNC_HS_RDID ? "sv_read_serialid"
                                             : "sv_next_serialid");
  return false;
}

// The session's transaction is always open, and every session of the login shares it: the advance
// and its read are committed together, and a failed advance is committed too, since a rollback
// would undo the rows other sessions of the login have not committed yet (a failed advance costs a
// number at most). The failure's code stays.
bool no_own_transaction(SVSESS*) { return false; }

int end_transaction(SVSESS* session, bool, bool commit, int) {
  if (commit) return sv_commit(session);
  const int32_t code = sv_last_error;
  sv_commit(session);
  sv_set_last_error(code);
  return 0;
}

void report_failure(SVSESS* session, int function, sv_serial_failure what, const char* text, int32_t code) {
  switch (what) {
    case SV_SERIAL_NO_COLUMNS:
      sv_set_last_error(ORA_NOT_IN_SELECT_LIST);
      sv_report_oci_error(function, session, "odescr", text);
      break;
    case SV_SERIAL_BAD_REF:
      oci_too_long(function, session, "serial key");
      break;
    case SV_SERIAL_NOT_SET:
      // The insert's duplicate key was passed, yet the key is not there: the insert's failure
      // after all.
      sv_set_last_error(code != 0 ? code : ORA_UNIQUE);
      sv_report_oci_error(function, session, "oexn", kInsert);
      break;
  }
}

// The cursor's kind lets the execution pass a duplicate key of this insert without a log line.
void mark_insert(SVSTMT* insert) {
  auto* c = oracle_cursor_of(insert);
  if (c->kind == 0) c->kind = OCI_SERIAL_INSERT;
}

// Oracle tells a missing table by its own number.
bool table_missing(int32_t code) { return sv_status(code) == HSNOTABLE; }

const sv_serial_backend kSerial = {
    .next_text = "UPDATE SERIAL_TABLE SET CUR_VAL = CUR_VAL + INCR_VAL WHERE TABLE_REF = ? AND KEY_REF = ?",
    .select_text = "SELECT CUR_VAL, INCR_VAL FROM SERIAL_TABLE WHERE TABLE_REF = ? AND KEY_REF = ?",
    .insert_text = kInsert,
    .create_table = "CREATE TABLE SERIAL_TABLE (TABLE_REF VARCHAR(32),KEY_REF VARCHAR(64), CUR_VAL NUMBER(10), "
                    "INCR_VAL NUMBER(5))",
    .create_index = "CREATE UNIQUE INDEX SERIAL_TABLE_INDEX ON SERIAL_TABLE( TABLE_REF, KEY_REF)",
    .cursors = cursors,
    .usable = usable,
    .begin_own = no_own_transaction,
    .end_own = end_transaction,
    .report = report_failure,
    .out_of_memory = sv_memory_refused,
    .mark_insert = mark_insert,
    .table_missing = table_missing,
    .insert_closed_after_use = true,
};

}  // namespace

const sv_serial_backend& sv_serial_hooks() { return kSerial; }
