// The historian status of a failed ODBC call: the SQLSTATE table and the product's native codes.
#include "backends/odbc/odbc_status.h"

#include <sql.h>

#include "lib/hs_names.h"

namespace {

struct state_row {
  std::string_view state;
  int status;
};

// Searched in order, the first equal state wins.
constexpr state_row state_table[] = {
    {"23000", HSDUPLICATE}, {"S0001", HSTBLEXISTS}, {"S0002", HSNOTABLE},   {"S0011", HSNDXEXISTS},
    {"S0012", HSDBERROR},   {"S0021", HSFLDEXISTS}, {"S0022", HSNOFIELD},   {"08S01", HSDBLINKFAIL},
    {"42S01", HSTBLEXISTS}, {"42S02", HSNOTABLE},   {"42S11", HSNDXEXISTS}, {"42S12", HSDBERROR},
    {"42S21", HSFLDEXISTS}, {"42S22", HSNOFIELD},
    // Drivers that pass their server's own states through (psqlODBC) report these instead.
    {"42P01", HSNOTABLE},   {"42P07", HSTBLEXISTS}, {"42703", HSNOFIELD},   {"42701", HSFLDEXISTS},
    {"57P01", HSDBLINKFAIL}, {"23505", HSDUPLICATE},
};

// SQL Server tells a duplicate in a unique index (2601) from one in a primary key (2627), both
// under 23000; the probe learns one of them.
bool same_duplicate(int32_t learnt, int32_t native) {
  if (learnt == native) return true;
  return (learnt == 2601 || learnt == 2627) && (native == 2601 || native == 2627);
}

}  // namespace

int odbc_state_status(std::string_view state) {
  for (const state_row& row : state_table)
    if (row.state == state) return row.status;
  // Every connection exception is a lost link; of the integrity constraint violations only the
  // unique violation (above) is a duplicate, a NOT NULL, foreign key or CHECK violation is not.
  if (state.size() == 5 && state.substr(0, 2) == "08") return HSDBLINKFAIL;
  return HSDBERROR;
}

int odbc_status_for(int return_code, std::string_view state, int32_t native, const odbc_duplicate_rules* rules) {
  if (return_code == SQL_NO_DATA) return HSENDOFFETCH;
  if (return_code == SQL_SUCCESS || return_code == SQL_SUCCESS_WITH_INFO) return HS_SUCCN;
  // A general error carries the product's meaning in its native code alone.
  if (rules && state == "S1000") {
    if (rules->learnt_duplicate != 0 && rules->learnt_duplicate == native) return HSDUPLICATE;
    if (rules->mysql && native == 1146) return HSNOTABLE;
  }
  // A driver that reports every constraint violation as 23000 (MariaDB: 1062 duplicate, 1048
  // NOT NULL, 1452 foreign key, 4025 CHECK) tells the duplicate by the native code the probe
  // learnt.
  if (rules && state == "23000" && rules->learnt_duplicate != 0)
    return same_duplicate(rules->learnt_duplicate, native) ? HSDUPLICATE : HSDBERROR;
  return odbc_state_status(state);
}
