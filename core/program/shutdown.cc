// The shutdown road.
#include "core/program/shutdown.h"

#include <cstdio>
#include <cstdlib>

#include "core/aliases/alias_control.h"
#include "core/aliases/aliases.h"
#include "core/aliases/ini_settings.h"
#include "core/backend/backend.h"
#include "core/backend/row_pool.h"
#include "core/base/task_options.h"
#include "core/base/task_state.h"
#include "core/base/trigger_table.h"
#include "core/protocol/client_handles.h"
#include "core/schema/schema_catalogue.h"
#include "core/sessions/push_links.h"
#include "core/sessions/sessions.h"
#include "lib/log_file.h"
#include "lib/text_buffers.h"

namespace {

// Every alias that is not inactive passes through disconnecting to inactive, writing its status
// tag.
void deactivate_aliases() { alias_deactivate_all(); }

// The handle table, the row-push links, the row-buffer pool and the schema catalogue, in this order.
void free_request_state() {
  handle_table_free();
  links_free_all();
  sv_pool_release();
  schema_free_all();
}

}  // namespace

int shutdown_cleanup() {
  // Sessions go first, as internal closes that send no reply, while the handle table still holds
  // their slots.
  sessions_close_all();
  free_request_state();
  textbuf_free_all();
  ini_free();
  sv_shutdown();
  return 0;
}

void shutdown_exit(int code) {
  deactivate_aliases();
  hist_task_state& task = hist_task();
  if (hist_task_registered()) {
    vk_leave(task.task_number);
    task.task_number = -1;
  }
  shutdown_cleanup();
  if (hist_options().log_on) log_close();
  trigger_table_free();
  std::fflush(stdout);
  std::exit(code);
}
