// SQLSTATE to Oracle number, and the Oracle texts (see oci_error.h).
#include "platform/oci/oci_error.h"

#include <cstdlib>

#include "platform/oci/oci.h"

int oci_error_from_sqlstate(std::string_view st, bool block) {
  // One table row: a five-character SQLSTATE or a two-character class, and its Oracle number.
  struct row {
    const char* state;
    int code;
  };
  // Whole SQLSTATEs first; a two-character entry stands for its class.
  static const row rows[] = {
      {"23505", OCI_UNIQUE_VIOLATED}, {"42P01", OCI_NO_TABLE},      {"42703", OCI_INVALID_IDENTIFIER},
      {"42P07", OCI_NAME_IN_USE},     {"42710", OCI_NAME_IN_USE},   {"42723", OCI_NAME_IN_USE},
      {"23502", OCI_INSERT_NULL},     {"42601", OCI_INVALID_SQL},   {"22001", OCI_VALUE_TOO_LARGE},
      {"22003", OCI_NUMBER_PRECISION}, {"22007", OCI_DATE_FORMAT},  {"22008", OCI_DATE_FORMAT_END},
      {"40P01", OCI_DEADLOCK},        {"55P03", OCI_RESOURCE_BUSY}, {"57014", OCI_USER_CANCEL},
      {"28P01", OCI_LOGON_DENIED},    {"28000", OCI_LOGON_DENIED},  {"22P02", OCI_INVALID_NUMBER},
      {"22012", 1476},                {"23503", 2291},              {"23514", 2290},
      {"42501", 1031},                {"42804", 932},               {"42P02", OCI_NOT_ALL_BOUND},
      {"42P18", OCI_NOT_ALL_BOUND},   {"40001", 8177},              {"3F000", 1918},
      {"57P01", OCI_LOST_CONNECTION}, {"57P02", OCI_LOST_CONNECTION}, {"57P03", OCI_LOST_CONNECTION},
      {"08", OCI_LOST_CONNECTION},    {"53", 1019},                 {"54", 1000},
  };
  // Inside a PL/SQL call these four states become OCI_PLSQL_ERROR before either table pass, so
  // 42601 there never reaches its own entry.
  if (block && (st == "42883" || st == "42601" || st == "42809" || st == "42725")) return OCI_PLSQL_ERROR;
  if (st == "42883") return OCI_INVALID_IDENTIFIER;
  // Exact matches are tried over the whole table before any class entry, so an exact entry wins
  // over its class. A two-character row never equals a five-character state in this pass.
  for (const row& r : rows)
    if (st == r.state) return r.code;
  // Class pass: "08006" matches no exact entry and falls to the "08" row, giving
  // OCI_LOST_CONNECTION.
  for (const row& r : rows)
    if (std::string_view(r.state).size() == 2 && st.substr(0, 2) == r.state) return r.code;
  // States that neither pass matched fall back by class: the other 42 states go to invalid SQL,
  // and the other 22 states go to 1722, whose text below is invalid number. So "22023" gives 1722.
  if (st.substr(0, 2) == "42") return OCI_INVALID_SQL;
  if (st.substr(0, 2) == "22") return 1722;
  return 604;  // error occurred at recursive SQL level: a server error the layer has no number for
}

int oci_error_from_connect(std::string_view m) {
  static const char* denied[] = {"password authentication failed", "no password supplied",
                                 "does not exist", "authentication failed", "not permitted to log in",
                                 "pg_hba.conf rejects"};
  // The missing-database test runs before the denied list because that list's "does not exist"
  // would otherwise turn a missing database into a refused login. A message with "does not exist"
  // but no `database "` is a refused login.
  if (m.find("database \"") != std::string_view::npos && m.find("does not exist") != std::string_view::npos)
    return 12514;
  for (const char* d : denied)
    if (m.find(d) != std::string_view::npos) return OCI_LOGON_DENIED;
  // 1033 carries the initialization-or-shutdown text of the table below. A message that matches
  // nothing is reported as no listener.
  if (m.find("the database system is") != std::string_view::npos) return 1033;
  return OCI_NO_LISTENER;
}

const char* oci_error_text(int code) {
  struct row {
    int code;
    const char* text;
  };
  // Each entry is keyed by the positive number; a negative code is looked up by its absolute
  // value.
  static const row rows[] = {
      {0, "normal, successful completion"},
      {1, "unique constraint violated"},
      {54, "resource busy and acquire with NOWAIT specified or timeout expired"},
      {60, "deadlock detected while waiting for resource"},
      {600, "internal error code, arguments: [oci layer]"},
      {604, "error occurred at recursive SQL level 1"},
      {900, "invalid SQL statement"},
      {903, "invalid table name"},
      {904, "invalid identifier"},
      {932, "inconsistent datatypes"},
      {942, "table or view does not exist"},
      {955, "name is already used by an existing object"},
      {1000, "maximum open cursors exceeded"},
      {1001, "invalid cursor"},
      {1002, "fetch out of sequence"},
      {1007, "variable not in select list"},
      {1008, "not all variables bound"},
      {1012, "not logged on"},
      {1013, "user requested cancel of current operation"},
      {1017, "invalid username/password; logon denied"},
      {1019, "unable to allocate memory in the user side"},
      {1031, "insufficient privileges"},
      {1033, "ORACLE initialization or shutdown in progress"},
      {1036, "illegal variable name/number"},
      {1400, "cannot insert NULL"},
      {1403, "no data found"},
      {1405, "fetched column value is NULL"},
      {1406, "fetched column value was truncated"},
      {1438, "value larger than specified precision allowed for this column"},
      {1455, "converting column overflows integer datatype"},
      {1476, "divisor is equal to zero"},
      {1722, "invalid number"},
      {1830, "date format picture ends before converting entire input string"},
      {1858, "a non-numeric character was found where a numeric was expected"},
      {1861, "literal does not match format string"},
      {1918, "user does not exist"},
      {2290, "check constraint violated"},
      {2291, "integrity constraint violated - parent key not found"},
      {3113, "end-of-file on communication channel"},
      {3114, "not connected to ORACLE"},
      {3123, "operation would block"},
      {4043, "object does not exist"},
      {6550, "PL/SQL compilation error"},
      {8177, "can't serialize access for this transaction"},
      {12154, "TNS:could not resolve the connect identifier specified"},
      {12514, "TNS:listener does not currently know of service requested in connect descriptor"},
      {12541, "TNS:no listener"},
      {12899, "value too large for column"},
  };
  // The sign is dropped, so -904 and 904 both give "invalid identifier". The search is linear and
  // the first equal entry wins.
  int a = std::abs(code);
  for (const row& r : rows)
    if (r.code == a) return r.text;
  return "message not found";
}
