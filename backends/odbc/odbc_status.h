// The historian status of a failed ODBC call: from its return code, the driver's SQLSTATE and
// native error code, and what the connection knows of its product's duplicate-key code.
#pragma once

#include <cstdint>
#include <string_view>

// What the connection of the failing session contributes; absent when the session has none.
struct odbc_duplicate_rules {
  int32_t learnt_duplicate = 0;  // the product's native duplicate-key code; 0 = unknown
  bool mysql = false;            // a MySQL data source
};

// The status (an HS_* code) for a return code and the SQLSTATE read after it. SQL_NO_DATA gives
// HSENDOFFETCH, success (with or without info) HS_SUCCN; a failure is looked up by its SQLSTATE.
int odbc_status_for(int return_code, std::string_view state, int32_t native, const odbc_duplicate_rules* rules);

// The SQLSTATE alone: the ODBC 2 and ODBC 3 states of the historian's table, then the classes and
// the PostgreSQL states that real sources report; HSDBERROR for every other state.
int odbc_state_status(std::string_view state);
