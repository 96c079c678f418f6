// The process-wide task state.
#include "core/task/task_state.h"

hist_task_state& hist_task() {
  static hist_task_state state;
  return state;
}
