// The task's identity and what the kernel gave it at start-up: the program description, the
// instance, the task number, the status and message tags and the task texts. Filled once, kept
// until the process ends.
#pragma once

#include <cstdint>

#include "core/base/program.h"
#include "platform/kernel/kernel.h"

struct hist_task_state {
  const hist_program* program = nullptr;
  uint32_t instance = 0;
  // The names in use: the program's task name and log prefix, with the instance suffix of a
  // program that keeps its instance (filled at registration).
  char task_name[VK_NAME_SIZE] = {};
  char log_prefix[3] = {};
  int16_t task_number = -1;  // negative until registered: reports then go to standard output
  vk_ref status_tag = VK_NO_REF;
  vk_ref message_tag = VK_NO_REF;
  char description_text[VK_TEXT_SIZE] = {};  // the kernel's first task text; nothing reads it
  char ct_directory[VK_TEXT_SIZE] = {};
  char argument_text[VK_TEXT_SIZE] = {};
};

// The process-wide task state.
hist_task_state& hist_task();

// The names of a task of the program with this instance: with instance 0 the program's own; else
// the task name gains the suffix (the digit for 1 to 9, "_" for any other value) and the suffix's
// character replaces the log prefix's second letter.
void task_names_for(const hist_program& program, int32_t instance, char (&task_name)[VK_NAME_SIZE],
                    char (&log_prefix)[3]);

// The task name and log prefix in use (the program's own until registration names them).
const char* hist_task_name();
const char* hist_log_prefix();

inline bool hist_task_registered() { return hist_task().task_number >= 0; }
