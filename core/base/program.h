// What sets one historian program apart from the others, as data that its main fills in: the task's
// name, description and log prefix, how its task archive is named, and its own start-up options.
// The back-end is reached through core/backend/backend.h alone; the core holds everything else.
#pragma once

#include <cstdint>
#include <string>

struct vk_value;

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

  // The lines of --help for the program's own options, each ending in a newline. A line for an
  // option that every historian reads (-V) stands in place of the common line.
  const char* option_help = "";

  // Offered every option letter of the core's option pass that the core's table does not know, with
  // its value (null when it has none): the program's own start-up options.
  void (*program_option)(char letter, const char* value) = nullptr;

  // When set, the tag that the domain's global.ct lists under key 10 is entered in the trigger
  // table before the minute tag, with this callback (a missing key-10 tag is then as fatal as a
  // missing minute tag).
  int32_t (*key10_callback)(const vk_value* value, int index) = nullptr;
};
