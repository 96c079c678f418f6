// The process's attachment to the kernel and what every operation begins with: finding the segment,
// checking that the task number is one this process registered, and recording the last error.
#pragma once

#include <cstdint>

#include "platform/kernel/segment.h"

namespace vkseg {

// The attached segment; attaches through VQKERNEL_SEGMENT on first use. Null (process error set)
// when there is none.
segment* current();
// Replaces the attachment (used by vk_attach, vk_create_private and the kernel server).
void set_current(const segment& s);
// The attachment without attaching by default.
segment* attached();
uint32_t my_pid();

void set_process_error(int e);
int process_error();

// One operation of a task. ok() false: the error is recorded and the operation returns -1.
struct call {
  segment* s = nullptr;
  task_slot* t = nullptr;
  uint32_t slot = 0;
  int error = 0;

  explicit call(int16_t task);
  bool ok() const { return error == 0; }
  // Records e as the task's (or process's) last error and gives -1.
  int fail(int e);
};

}  // namespace vkseg
