// XBS_ARCV: the historian on dBASE IV files through its own SQL engine.
#include "backends/xbase/engine_options.h"
#include "core/backend/backend.h"
#include "core/program.h"
#include "core/startup.h"

namespace {

const hist_program xbs_arcv = {
    .task_name = "XBS_ARCV",
    .description = "Historian for dBase IV (R)",
    .log_prefix = "XB",
    .backend_option = engine_apply_option,
    .duplicate_detail = sv_duplicate_detail,
};

}  // namespace

int main(int argc, char** argv) {
  sv_layout_use(&sv_backend_layout);
  hist_main(xbs_arcv, argc, argv);
}
