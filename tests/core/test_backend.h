// A back-end for tests: every sv_ operation over an in-memory table of statements, tables and
// scripted results and failures, with a log of the calls, so that the core can be tested whole
// before any database exists. Test code only: it is linked into the core's test program and
// never into a historian.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/backend/backend.h"

// The layout's MAXR hook, logged as "sv_set_maxrec TABLE COUNT".
int sv_set_maxrec(SVSESS* session, char* table, uint32_t max_records);

// Error codes of the test back-end and the statuses sv_status gives them.
inline constexpr int32_t TB_NO_ROWS = 100;          // HSENDOFFETCH
inline constexpr int32_t TB_NO_MEMORY = -1100;      // HSMEMORY
inline constexpr int32_t TB_MISSING_ARGUMENT = -1103;  // HSDBERROR
inline constexpr int32_t TB_NO_TABLE = -1220;       // HSNOTABLE
// Any other code gives HSDBERROR unless tb_set_status says otherwise.

struct tb_column {
  uint16_t type;
  uint16_t width;
  int16_t sql_class;
  uint16_t sql_len;
  const char* name;
};

// One value of a result row or of an executed parameter row: NULL, a number or a text.
using tb_value = std::variant<std::monostate, int64_t, double, std::string>;
using tb_row = std::vector<tb_value>;

struct tb_statement {
  std::string text;
  std::vector<tb_column> params;   // what sv_describe_sql gives (direction input)
  std::vector<tb_column> results;  // (direction output)
  std::vector<tb_row> rows;        // what sv_fetch delivers after each sv_exec
  int32_t prepare_error = 0;       // not 0: sv_prepare_ex fails with it
  std::map<int32_t, int32_t> row_errors;  // parameter row index -> the error executing it gives
};

void tb_reset();  // forgets everything: statements, tables, scripts, log, serial numbers
void tb_add_statement(const tb_statement& statement);
void tb_add_table(const std::string& name, const std::vector<tb_column>& columns,
                  const std::vector<tb_column>& unique_index = {});
// The next call of the named operation ("sv_open", "sv_commit", ...) fails with this code.
void tb_fail_next(const std::string& operation, int32_t code);
void tb_set_status(int32_t code, int status);
void tb_set_server_kind(uint16_t kind);
// Called with each call's log line as the call begins, to look at the world from inside it.
void tb_watch_calls(void (*watcher)(const std::string& call));

// One line per call: the operation's name and its main argument ("sv_open DB1", "sv_prepare_ex
// INSERT ...", "sv_exec_array 3 0").
const std::vector<std::string>& tb_calls();
int tb_count(const std::string& operation);
// Parameter rows executed successfully, in order, with the text of their statement.
struct tb_executed_row {
  std::string text;
  tb_row values;
};
const std::vector<tb_executed_row>& tb_executed();
// The options offered to sv_option, as "letter=value" ("F=50", "C=<none>").
const std::vector<std::string>& tb_options();
// The detail line sv_error_detail gives from now on; empty: none.
void tb_set_error_detail(const std::string& detail);
// The "SQLSTATE(native)" text sv_error_line gives from now on; empty: none.
void tb_set_state_text(const std::string& text);
// Whether sv_error_line says the link was found lost, from now on.
void tb_set_link_lost(bool lost);
// sv_option refuses the letter from now on, with this text.
void tb_refuse_option(char letter, const std::string& text);
int tb_open_sessions();
int tb_open_cursors();
