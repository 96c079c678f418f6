// Status reports to standard output or to the task's tags.
#include "core/task_status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/shutdown.h"
#include "core/task_options.h"
#include "core/task_state.h"
#include "lib/log_file.h"

void report_status(const char* text, int16_t value) {
  hist_task_state& task = hist_task();
  if (!hist_task_registered()) {
    std::printf("%s: %s (%d)\n", task.program != nullptr ? task.program->task_name : "", text, value);
    std::fflush(stdout);
    return;
  }
  vk_value status;
  status.i16 = value;
  status.i32 = value;
  status.f64 = value;
  vk_value message = vk_text_value(text);
  message.capacity = STATUS_MESSAGE_CAPACITY;
  message.length = static_cast<uint16_t>(std::min<size_t>(std::strlen(text), UINT16_MAX));
  // A report may come inside a group that holds the lock already; the kernel counts the second take.
  vk_lock(task.task_number);
  vk_write(task.task_number, &task.status_tag, 1, &status);
  vk_write(task.task_number, &task.message_tag, 1, &message);
  vk_unlock(task.task_number);
}

void report_error(const char* text) { report_status(text, STATUS_ERROR); }

void fatal_exit(const char* text) {
  report_status(text, STATUS_STOPPED);
  shutdown_exit(1);
}

void report_formatted(const std::string& text, key_log logged, int16_t value) {
  if (logged == key_log::yes && hist_options().log_on) log_write(text.c_str());
  report_status(text.c_str(), value);
}
