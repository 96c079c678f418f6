// Status reports to standard output or to the task's tags, the key rules and the operator traces.
#include "core/base/task_status.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/backend/backend.h"
#include "core/base/task_options.h"
#include "core/base/task_state.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"

namespace {

// The message routines of the keys: logged or not, and the status value. The reply column of the
// keys needs no entry: every routine returns its text.
constexpr status_key_rule key_rules[] = {
    {"S_STARTING", true, STATUS_STARTING},
    {"S_LOADING", false, STATUS_STARTING},
    {"S_RUNNING", false, STATUS_RUNNING},
    {"S_SHUTDOWN", true, STATUS_STOPPED},
    {"F_INIT", false, STATUS_STOPPED},
    {"F_NO_CTS", true, STATUS_STOPPED},
    {"F_NO_MBX", true, STATUS_STOPPED},
    {"F_CNT_MBX", true, STATUS_STOPPED},
    {"F_CNT_SYS", true, STATUS_STOPPED},
    {"F_NO_MEMORY", true, STATUS_STOPPED},
    {"F_OPEN_CT", true, STATUS_STOPPED},
    {"F_BAD_MBOX_FMT", true, STATUS_STOPPED},
    {"F_READ_CT", true, STATUS_STOPPED},
    {"F_BAD_SYS_FMT", true, STATUS_STOPPED},
    {"F_BAD_TYPE", true, STATUS_STOPPED},
    {"F_DUP_MBX", true, STATUS_STOPPED},
    {"F_BADMINTAG", true, STATUS_STOPPED},
    {"F_GTMINPROH", true, STATUS_STOPPED},
    {"F_NO_SYSCTS", true, STATUS_STOPPED},
    {"F_BAD_CT_SIZE", true, STATUS_STOPPED},
    {"F_BAD_MBX", true, STATUS_STOPPED},
    {"F_DUP_SCHEMA", true, STATUS_STOPPED},
    {"F_BADOPT", true, STATUS_STOPPED},
    {"F_NO_KERNEL", true, STATUS_STOPPED},
    {"E_OPEN_LOG", false, STATUS_ERROR},
    {"E_NO_SCHNAME", true, STATUS_ERROR},
    {"E_NO_SFIELD_NAME", true, STATUS_ERROR},
    {"E_BAD_DIM", true, STATUS_ERROR},
    {"E_BAD_FIELD_TYPE", true, STATUS_ERROR},
    {"E_NO_SRECORDS", true, STATUS_ERROR},
    {"E_BAD_SCHEMA", true, STATUS_ERROR},
    {"ERR_HSMEMORY", true, STATUS_ERROR},
    {"ERR_READMBX", true, STATUS_ERROR},
    {"ERR_WRITEMBX", true, STATUS_ERROR},
    {"ERR_INVCODE", true, STATUS_ERROR},
    {"ERR_INVTOUTMBX", true, STATUS_ERROR},
    {"HSNOMATCH", true, STATUS_ERROR},
    {"SCHNOMATCH", true, STATUS_ERROR},
    {"UPDDBSTAT", false, STATUS_ERROR},
    {"ERRINIFILE", true, STATUS_ERROR},
    {"ERRINISECT", true, STATUS_ERROR},
    {"ERRINIALIAS", true, STATUS_ERROR},
    {"ERR_REGISTER", true, STATUS_NONE},
    {"HSDISABLED", true, STATUS_NONE},
    {"SQLTIMEDOUT", true, STATUS_NONE},
    {"SQLDISABLED", true, STATUS_NONE},
};

// Indexed by the alias state number, 0 to 4; report_alias_state drops any state outside that
// range.
constexpr const char* alias_state_keys[] = {"DBINACTIVE", "DBACTIVE", "DBCONNECTING", "DBDISCONNECTING",
                                            "DBFATALERROR"};

// Only the two-character prefix decides it, so any key written as "F_..." ends the process in
// report_by_rule, whether or not it is in key_rules.
bool is_fatal_key(const char* key) { return std::strncmp(key, "F_", 2) == 0; }

// The text the last message routine wrote to the log: a failed request carrying it needs no second
// line.
struct last_logged_message {
  std::string text;
};

last_logged_message& last_logged() {
  static last_logged_message m;
  return m;
}

// The text is recorded only when it really reached the log, so log_request_error's duplicate check
// compares against a line that exists there.
void log_message(const std::string& text) {
  if (!hist_options().log_on || log_file() == nullptr) return;
  log_write(text.c_str());
  last_logged().text = text;
}

// Logging comes before the tag writes; STATUS_NONE skips the tags entirely, as for ERR_REGISTER or
// SQLTIMEDOUT.
void report_with(const std::string& text, bool logged, int16_t value) {
  if (logged) log_message(text);
  if (value != STATUS_NONE) report_status(text.c_str(), value);
}

}  // namespace

// While task_number is negative the report is the line "name: text (value)" on standard output,
// flushed at once. After registration it writes to both tags instead.
void report_status(const char* text, int16_t value) {
  hist_task_state& task = hist_task();
  if (!hist_task_registered()) {
    std::printf("%s: %s (%d)\n", hist_task_name(), text, value);
    std::fflush(stdout);
    return;
  }
  // The same number is set in the 16-bit, 32-bit and double members, so each of them reads the
  // status value.
  vk_value status;
  status.i16 = value;
  status.i32 = value;
  status.f64 = value;
  vk_value message = vk_text_value(text);
  message.capacity = STATUS_MESSAGE_CAPACITY;
  // The length is the text's own length, limited to what a uint16_t holds.
  message.length = static_cast<uint16_t>(std::min<size_t>(std::strlen(text), UINT16_MAX));
  // A report may come inside a group that holds the lock already; the kernel counts the second take.
  vk_lock(task.task_number);
  // Both writes sit inside one lock and unlock pair, status first, then message.
  vk_write(task.task_number, &task.status_tag, 1, &status);
  vk_write(task.task_number, &task.message_tag, 1, &message);
  vk_unlock(task.task_number);
}


namespace {

// The way task_exit leaves the process, as task_exit_install set it; none: straight out.
struct exit_road_state {
  task_exit_road road = nullptr;
};

exit_road_state& exit_road() {
  static exit_road_state s;
  return s;
}

}  // namespace

void task_exit_install(task_exit_road road) { exit_road().road = road; }

// The installed road runs first. If it returns, or none is installed, standard output is flushed
// and the process exits with the code.
void task_exit(int code) {
  if (const task_exit_road road = exit_road().road) road(code);
  std::fflush(stdout);
  std::exit(code);
}

// It uses hist_task_name, so before registration the line carries the program's own task name.
void print_fatal(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", hist_task_name(), text.c_str());
  std::fflush(stderr);
}

namespace {

// The status value of a fatal report: none before registration, where the fatal line on standard
// error says it already and a status line on standard output would say it a second time.
int16_t fatal_value(int16_t value) { return hist_task_registered() ? value : int16_t{STATUS_NONE}; }

}  // namespace

// The standard error line comes first, so it appears even if logging or the tag write then fails.
// Before registration fatal_value turns the report into STATUS_NONE, so nothing is printed to
// standard output.
void fatal_formatted(const std::string& text, key_log logged) {
  print_fatal(text);
  report_with(text, logged == key_log::yes, fatal_value(STATUS_STOPPED));
  task_exit(1);
}

// The text is not logged; a null text becomes "".
void fatal_exit(const char* text) { fatal_formatted(text != nullptr ? text : "", key_log::no); }

// The same as fatal_exit, but the text is logged when the log is on and open.
void fatal_text(const char* text) { fatal_formatted(text != nullptr ? text : "", key_log::yes); }

// A linear strcmp search. An unknown key returns a rule that points at the caller's own string,
// with logging on and STATUS_ERROR.
status_key_rule status_rule(const char* key) {
  for (const status_key_rule& rule : key_rules) {
    if (std::strcmp(rule.key, key) == 0) return rule;
  }
  return {key, true, STATUS_ERROR};
}

// A fatal key's text goes to standard error in full, before the cut. For example, a 3000-character
// text prints whole there, but only its first 2047 characters are logged and written to the tags.
// Only a non-fatal key returns, and it returns the cut text.
std::string report_by_rule(const char* key, std::string text) {
  if (is_fatal_key(key)) print_fatal(text);
  if (text.size() > STATUS_MESSAGE_MAX) text.resize(STATUS_MESSAGE_MAX);
  status_key_rule rule = status_rule(key);
  report_with(text, rule.logged, is_fatal_key(key) ? fatal_value(rule.value) : rule.value);
  if (is_fatal_key(key)) task_exit(1);
  return text;
}

// A null or empty section selects ERRINIALIAS, and a null alias is formatted as "".
std::string report_ini_missing(const char* section, const char* alias) {
  if (section != nullptr && section[0] != '\0') return report_message("ERRINISECT", section);
  return report_message("ERRINIALIAS", alias != nullptr ? alias : "");
}

// The logged and reported text carries the statement. The reply text is formatted again with "" in
// its place, so the statement text stays out of the reply.
std::string report_statement_closed(bool closed_while_idle, const char* client, const char* statement) {
  const char* key = closed_while_idle ? "SQLTIMEDOUT" : "SQLDISABLED";
  const char* who = client != nullptr ? client : "";
  report_message(key, who, statement != nullptr ? statement : "");
  return msgcat_format(key, who, "");
}

// These messages are never logged and are always reported with value 1, STATUS_RUNNING.
void report_alias_state(int state, const char* alias) {
  if (state < 0 || state >= static_cast<int>(std::size(alias_state_keys))) return;
  report_with(msgcat_format(alias_state_keys[state], alias != nullptr ? alias : ""), false, STATUS_RUNNING);
}

// This writes to the log only; the tags are left as they are.
void log_alias_switched(bool enabled, const char* alias) {
  log_message(msgcat_format(enabled ? "DBACTIVE" : "DBINACTIVE", alias != nullptr ? alias : ""));
}

void log_alias_failed(const char* alias, int32_t code, const char* text) {
  std::string why = text != nullptr ? text : "";
  // Characters below 0x20, and DEL, become blanks so that the cause stays on one log line. The
  // code is widened to long for the format.
  std::replace_if(why.begin(), why.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
  log_message(msgcat_format("DBFATALCAUSE", alias != nullptr ? alias : "", static_cast<long>(code), why));
}

void report_formatted(const std::string& text, key_log logged, int16_t value) {
  report_with(text, logged == key_log::yes, value);
}

void trace_reply_status(int function, int status, int32_t db_error) {
  // 0 traces nothing, a negative setting traces only HSDBERROR replies, and a positive one traces
  // every reply. The fields are padded to widths of 4, 3 and 6.
  int setting = hist_options().reply_status_trace;
  if (setting == 0 || (setting < 0 && status != HSDBERROR)) return;
  char text[64];
  std::snprintf(text, sizeof text, "%4s(%3d,%6ld)", hs_function_short_name(function), status, long(db_error));
  report_status(text, STATUS_RUNNING);
}

void report_request_status(int function, const char* client) {
  if (!hist_options().request_status_messages) return;
  // The key is "STA" followed by the function name from its fourth character on, so "FNC_HS_OPEN"
  // gives "STA" + "_HS_OPEN" = "STA_HS_OPEN".
  std::string key = std::string("STA") + (hs_function_name(function) + 3);
  report_status(msgcat_format(key.c_str(), client != nullptr ? client : "").c_str(), STATUS_RUNNING);
}

void log_backend_error(int function, const char* statement, int32_t error_code, const char* error_text,
                       const char* client) {
  if (!hist_options().log_on || log_file() == nullptr) return;
  std::string error = error_text != nullptr ? error_text : "";
  std::replace_if(error.begin(), error.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
  // The function's catalogue text is the format. Its count of '%' characters decides the argument
  // list: with exactly three it gets the code, a newline and the error; otherwise it gets a
  // newline, the statement, the code, a newline and the error.
  std::string_view format = msgcat_lookup(hs_function_name(function));
  std::string text = statement != nullptr ? std::string(statement).substr(0, BACKEND_ERROR_STATEMENT_MAX) : "";
  const long code = error_code;
  std::string line = std::count(format.begin(), format.end(), '%') == 3
                         ? msg_format(format, code, '\n', error)
                         : msg_format(format, '\n', text, code, '\n', error);
  // A non-empty client name is put before the whole line as "(client) ".
  if (client != nullptr && client[0] != '\0') line = "(" + std::string(client) + ") " + line;
  log_write(line.c_str());
  // The duplicate-key detail is asked for only when there was a statement.
  if (statement == nullptr) return;
  std::string detail;
  if (sv_error_detail(&detail) != nullptr) log_write(detail.c_str());
}

void log_request_error(int function, int status, int32_t db_error, const char* text) {
  // The last logged text is cleared on every call, so a match suppresses one error line only. For
  // example, a routine logs "X" and a request then fails with "X": that line is skipped, but a
  // second failure with "X" is logged.
  const char* t = text != nullptr ? text : "";
  std::string& last = last_logged().text;
  bool already_logged = !last.empty() && last == t;
  last.clear();
  if (!hist_options().log_on || log_file() == nullptr || status == HSDISABLED || already_logged) return;
  log_write(msg_format("ERROR: %4s(%d,%ld) %s", hs_function_short_name(function), status, long(db_error), t).c_str());
}
