// Reporting the task's status: before registration a line on standard output, afterwards the task's
// status and message tags under the kernel lock; and the fatal report that ends the process.
#pragma once

#include <cstdint>
#include <string>

#include "core/shutdown.h"
#include "lib/msg_format.h"

// Status values written to the status tag.
enum : int16_t {
  STATUS_STOPPED = 0,  // stopped, or a fatal message
  STATUS_RUNNING = 1,  // running, informational
  STATUS_ERROR = 2,
  STATUS_STARTING = 3,  // starting or loading
};

// The room of the message record written to the message tag.
inline constexpr uint16_t STATUS_MESSAGE_CAPACITY = 80;

void report_status(const char* text, int16_t value);

void report_error(const char* text);

// Reports the text with value 0 and leaves the process through the shutdown road with exit code 1.
[[noreturn]] void fatal_exit(const char* text);

// Whether a key's text is written to the log as well.
enum class key_log { no, yes };

// Formats a key's catalogue text with its arguments (a key missing from the catalogue shows as
// itself), logs it when asked and the log is on, and reports it with the status value.
template <class... A>
void report_key(const char* key, key_log logged, int16_t value, const A&... args) {
  report_formatted(msgcat_format(key, args...), logged, value);
}

// The same with value 0, then the shutdown road with exit code 1.
template <class... A>
[[noreturn]] void fatal_key(const char* key, key_log logged, const A&... args) {
  report_formatted(msgcat_format(key, args...), logged, STATUS_STOPPED);
  shutdown_exit(1);
}

void report_formatted(const std::string& text, key_log logged, int16_t value);
