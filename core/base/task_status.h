// Reporting the task's status: before registration a line on standard output, afterwards the task's
// status and message tags under the kernel lock; the message routine of every catalogue key (what it
// logs and which status value it writes); the fatal report that ends the process; and the operator
// traces (-S request status messages, -E reply statuses, the error lines of failed requests and of
// back-end errors).
#pragma once

#include <cstdint>
#include <string>

#include "lib/msg_format.h"

// Status values written to the status tag.
enum : int16_t {
  STATUS_NONE = -1,    // a message that writes neither tag
  STATUS_STOPPED = 0,  // stopped, or a fatal message
  STATUS_RUNNING = 1,  // running, informational
  STATUS_ERROR = 2,
  STATUS_STARTING = 3,  // starting or loading
};

// The room of the message record written to the message tag.
inline constexpr uint16_t STATUS_MESSAGE_CAPACITY = 80;
// The longest message kept; longer texts are cut.
inline constexpr size_t STATUS_MESSAGE_MAX = 2047;

// The road out of the process after a fatal report: the program's shutdown, which hist_main
// installs; until then standard output is flushed and the process exits with the code.
using task_exit_road = void (*)(int code);
void task_exit_install(task_exit_road road);
[[noreturn]] void task_exit(int code);

void report_status(const char* text, int16_t value);

// Prints the text on standard error, reports it with value 0 once the task is registered and
// leaves the process through the shutdown road with exit code 1.
[[noreturn]] void fatal_exit(const char* text);
// Writes the text to the log, then fatal_exit.
[[noreturn]] void fatal_text(const char* text);

// What the message routine of a key does: whether it logs the text, and the status value it
// reports (STATUS_NONE: the tags are not written). Keys beginning with "F_" are fatal.
struct status_key_rule {
  const char* key;
  bool logged;
  int16_t value;
};
// The rule of a key; keys outside the table are logged and reported as errors.
status_key_rule status_rule(const char* key);

// Logs and reports an already formatted text of the key by the key's rule; a fatal key then ends the
// process with exit code 1. Returns the text (for an error reply).
std::string report_by_rule(const char* key, std::string text);

// The message routine of a key: its catalogue text formatted with the arguments (a key missing from
// the catalogue shows as itself), logged and reported by its rule. Returns the text.
template <class... A>
std::string report_message(const char* key, const A&... args) {
  return report_by_rule(key, msgcat_format(key, args...));
}

// The same for a fatal key: never returns.
template <class... A>
[[noreturn]] void fatal_message(const char* key, const A&... args) {
  report_by_rule(key, msgcat_format(key, args...));
  task_exit(1);
}

// A missing ini section (ERRINISECT) when the section name is not empty, else a missing alias entry
// (ERRINIALIAS).
std::string report_ini_missing(const char* section, const char* alias);
// A statement closed while idle (SQLTIMEDOUT) or by an alias disable (SQLDISABLED): the log gets the
// statement text, the returned reply text has an empty one in its place.
std::string report_statement_closed(bool closed_while_idle, const char* client, const char* statement);
// The alias state message of states 0 to 4 (DBINACTIVE ... DBFATALERROR), reported with value 1.
void report_alias_state(int state, const char* alias);
// The log line after an alias was disabled (DBINACTIVE) or enabled (DBACTIVE).
void log_alias_switched(bool enabled, const char* alias);
// The log line of an alias gone fatal (DBFATALCAUSE): the alias, the error code and its text, the
// text's control characters as blanks.
void log_alias_failed(const char* alias, int32_t code, const char* text);

// A fatal text, whole, as one line on standard error: the reason a historian did not start or
// stopped, for an operator who sees neither its message tag nor its log.
void print_fatal(const std::string& text);

// Whether a key's text is written to the log as well.
enum class key_log { no, yes };

void report_formatted(const std::string& text, key_log logged, int16_t value);

// Formats a key's catalogue text with its arguments, logs it when asked and the log is on, and
// reports it with the status value (for callers that choose the rule themselves).
template <class... A>
void report_key(const char* key, key_log logged, int16_t value, const A&... args) {
  report_formatted(msgcat_format(key, args...), logged, value);
}

// A fatal text: whole on standard error, logged when asked, reported with value 0 once the task is
// registered (before, standard error alone has it), then the shutdown road with exit code 1.
[[noreturn]] void fatal_formatted(const std::string& text, key_log logged);

// The same for a key's catalogue text formatted with its arguments.
template <class... A>
[[noreturn]] void fatal_key(const char* key, key_log logged, const A&... args) {
  fatal_formatted(msgcat_format(key, args...), logged);
}


// -E: "%4s(%3d,%6ld)" (function, status, database error) reported with value 1: every call with a
// setting above 0, only status 17 (HSDBERROR) with -1, none with 0.
void trace_reply_status(int function, int status, int32_t db_error);

// -S: the STA_ key of the function (FNC_HS_OPEN gives STA_HS_OPEN) with the client task name,
// reported with value 1.
void report_request_status(int function, const char* client);

// The back-end error line of the log, formatted by the function's catalogue text: control characters
// of the error text become blanks, a statement text is cut to 800 characters; after it the back-end's
// duplicate-key detail when it has one. A client task name (null: none) stands in brackets before
// the line. Only when the log is open.
void log_backend_error(int function, const char* statement, int32_t error_code, const char* error_text,
                       const char* client = nullptr);

// "ERROR: %4s(%d,%ld) %s" for a failed request, unless the log is closed, the status is 14
// (HSDISABLED) or the text is the message its routine just logged.
void log_request_error(int function, int status, int32_t db_error, const char* text);

// Statement texts longer than this are cut in the back-end error line.
inline constexpr size_t BACKEND_ERROR_STATEMENT_MAX = 800;
