// The task's identity and what the kernel gave it at start-up: the program description, the
// instance, the task number, the status and message tags and the task texts. Filled once, kept
// until the process ends.
#pragma once

#include <cstdint>

#include "core/task/program.h"
#include "platform/kernel/kernel.h"

struct hist_task_state {
  const hist_program* program = nullptr;
  uint32_t instance = 0;
  int16_t task_number = -1;  // negative until registered: reports then go to standard output
  vk_ref status_tag = VK_NO_REF;
  vk_ref message_tag = VK_NO_REF;
  char description_text[VK_TEXT_SIZE] = {};  // the kernel's first task text; nothing reads it
  char ct_directory[VK_TEXT_SIZE] = {};
  char argument_text[VK_TEXT_SIZE] = {};
};

// The process-wide task state.
hist_task_state& hist_task();

inline bool hist_task_registered() { return hist_task().task_number >= 0; }
