// What sets one historian program apart from the others, as data that its main fills in: the task's
// name, description and log prefix, how its task archive is named, and the back-end's hooks. The core
// holds everything else.
#pragma once

#include <cstdint>
#include <string>

struct hist_program {
  const char* task_name;    // the name registered with the kernel: "XBS_ARCV"
  const char* description;  // the registered description
  const char* log_prefix;   // two letters naming the daily log files

  // The task archive is "ct/???hist.ct" with the first three letters of the task name, lower-cased;
  // a nonzero archive_third_letter takes the place of the third of them.
  char archive_third_letter = 0;

  // Whether the -U instance of the command line is kept at registration; programs that do not keep
  // it always register instance 0.
  bool keeps_instance = false;

  // Back-end hooks; each may be null.
  // Called right after registration. A failure there is fatal: the hook reports it with fatal_exit.
  void (*backend_start)() = nullptr;
  // Offered every option letter of the core's option pass that the core's table does not know, with
  // its value (null when it has none): the program's own start-up options.
  void (*program_option)(char letter, const char* value) = nullptr;
  // Offered every option letter of the alias loader's second pass over the same options, with its
  // value (null when it has none): the back-end picks its own (the dBASE engine: -C, -F n, -M,
  // -V n, -dbase) and leaves the rest.
  void (*backend_option)(char letter, const char* value) = nullptr;
  // Stops the back-end library on the way out of the process.
  void (*backend_stop)() = nullptr;
  // The back-end's detail line after a duplicate-key error (buffer filled and returned), or null;
  // the back-end error line of the log is followed by it.
  std::string* (*duplicate_detail)(std::string* buffer) = nullptr;
};
