// The process-wide task state.
#include "core/base/task_state.h"

#include <cstdio>

hist_task_state& hist_task() {
  static hist_task_state state;
  return state;
}

// The log prefix holds two characters and its terminator, so a longer program prefix is cut to
// two. For example, prefix "HS" with instance 3 gives log prefix "H3" and the task name plus "3".
// Instance 12 or -1 gives "H_" and the task name plus "_".
void task_names_for(const hist_program& program, int32_t instance, char (&task_name)[VK_NAME_SIZE],
                    char (&log_prefix)[3]) {
  const char* prefix = program.log_prefix ? program.log_prefix : "";
  std::snprintf(log_prefix, sizeof log_prefix, "%s", prefix);
  char suffix[2] = "";
  if (instance != 0) {
    if (instance >= 1 && instance <= 9)
      std::snprintf(suffix, sizeof suffix, "%.1d", static_cast<int>(instance));
    else
      suffix[0] = '_';
    // An empty prefix gets no suffix, so a program without a log prefix keeps an empty one
    // whatever its instance.
    if (log_prefix[0] != '\0') log_prefix[1] = suffix[0];
  }
  std::snprintf(task_name, sizeof task_name, "%s%s", program.task_name ? program.task_name : "", suffix);
}

// Before registration fills task_name, this falls back to the program's own task name, and to ""
// when there is no program or name.
const char* hist_task_name() {
  const hist_task_state& t = hist_task();
  if (t.task_name[0] != '\0') return t.task_name;
  return t.program && t.program->task_name ? t.program->task_name : "";
}

const char* hist_log_prefix() {
  const hist_task_state& t = hist_task();
  if (t.log_prefix[0] != '\0') return t.log_prefix;
  return t.program && t.program->log_prefix ? t.program->log_prefix : "";
}
