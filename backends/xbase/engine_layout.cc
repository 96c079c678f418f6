// XBS_ARCV's layout and the ways its core functions differ: dBASE field names, ring tables, the
// write group of requests that share their writes, and the engine's own error state; its start and
// its end.
#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/engine/engine_dir_lock.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_options.h"
#include "backends/xbase/engine_ring.h"
#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"
#include "core/backend/backend_layout.h"

namespace {

// Requests' writes shared by a group: the close writes every held table out.
int close_write_group() {
  sv_report_clear();
  return sv_memory_guarded(
      [] {
        if (write_group_close() == 0) return 0;
        if (sv_last_error == 0) sv_last_error = XB_ERR_KIT;
        return -1;
      },
      -1);
}

}  // namespace

const sv_layout sv_backend_layout = {
    .program = "XBS_ARCV",
    .name_max = 11,       // dBASE field names
    .count_bytes = 4,
    .indicator_bytes = 2,
    .error_bytes = 4,
    .memory_error = XB_ERR_MEMORY,  // the code alone: the engine words it
    .set_maxrec = sv_set_maxrec,  // ring tables keep a maximum record count
    .write_group_open = write_group_open,
    .write_group_close = close_write_group,
    .clear_error = xb_error_state_clear,
};

// The library starts with the first session; registration only switches the periodic close on.
int sv_start() {
  sv_report_clear();
  engine_periodic_close(true);
  return 0;
}

// At the stop the sessions are closed already: the directories' lock files go with the library.
void sv_shutdown() {
  engine_periodic_close(false);
  unlock_database_directories();
  sv_kit_init(-1);
}
