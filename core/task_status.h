// Reporting the task's status: before registration a line on standard output, afterwards the task's
// status and message tags under the kernel lock; and the fatal report that ends the process.
#pragma once

#include <cstdint>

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

// The text of a catalogue key. Until the historian catalogue is loaded a key shows as itself, as a
// key missing from the catalogue does.
const char* message_text(const char* key);

// Reports a key's text with a status value; fatal_key reports it with value 0 and ends the process.
void report_key(const char* key, int16_t value);
[[noreturn]] void fatal_key(const char* key);
