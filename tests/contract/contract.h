// The back-end contract test: one table of sv_ behaviours that every back-end must show, run
// through core/backend/ alone. Each back-end has a small program of its own (it links that
// back-end, the kit and contract_cases.cc) whose adapter says how to get a database with the
// table the cases use:
//
//   CT (ID integer, NAME text of 10), a unique index on ID, and seven rows ID 1..7,
//   NAME "N1".."N7".
//
// A new back-end adds one adapter file and one line in CMakeLists.txt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/backend/backend.h"

struct contract_backend {
  const char* name;
  // A fresh database with the table CT and its rows; the login of a session on it.
  connect_params (*setup)();
  // Removes what setup made.
  void (*teardown)();
  // The IDs of the rows of CT now, in order of ID.
  std::vector<int32_t> (*stored_ids)(SVSESS* session);
  // The back-end's no-rows code (status 8).
  int32_t no_rows_code;
  // Its code for an UPDATE or DELETE that changed no row, where it has one of its own (status 8
  // too); 0: the no-rows code.
  int32_t no_row_changed_code = 0;
};

// The adapter of the program: defined once by each back-end's adapter file.
extern const contract_backend contract_adapter;

// The statements of the cases, which a scripted back-end scripts.
inline constexpr char CONTRACT_SELECT[] = "SELECT ID, NAME FROM CT ORDER BY ID";
inline constexpr char CONTRACT_SELECT_NONE[] = "SELECT ID, NAME FROM CT WHERE ID = 99";  // no row
inline constexpr char CONTRACT_SELECT_ABOVE[] = "SELECT ID, NAME FROM CT WHERE ID > ? ORDER BY ID";
inline constexpr char CONTRACT_INSERT[] = "INSERT INTO CT (ID, NAME) VALUES (?, ?)";
inline constexpr char CONTRACT_MISSING[] = "SELECT ID FROM NO_SUCH_TABLE";  // fails: no such table
inline constexpr char CONTRACT_UPDATE_NONE[] = "UPDATE CT SET NAME = 'X' WHERE ID = 99";  // touches no row
inline constexpr char CONTRACT_DELETE_NONE[] = "DELETE FROM CT WHERE ID = 99";            // touches no row
inline constexpr char CONTRACT_DELETE_LAST[] = "DELETE FROM CT WHERE ID = 7";
// A table of one DATE column, its type word the layout's (contract_date_table).
inline constexpr char CONTRACT_DATE_TABLE[] = "CTD";
inline constexpr char CONTRACT_SERIAL_TABLE[] = "CT";
inline constexpr char CONTRACT_SERIAL_KEY[] = "CT_ID";

// The DATE column's type word of the layout in use on the session, and the statement that makes
// the table CTD of one such column D.
std::string contract_date_word(SVSESS* session);
std::string contract_date_table(SVSESS* session);
