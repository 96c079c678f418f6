// TDS_ARCV: the historian on Sybase servers through FreeTDS's DB-Library, which the program links
// (vq_backend_sybase) and the core reaches through the back-end interface alone. DB-Library starts
// when the task has registered; -W n sets how long it waits for a server's response.
#include "core/base/program.h"
#include "core/program/startup.h"

namespace {

const hist_program tds_arcv = {
    .task_name = "TDS_ARCV",
    .description = "Historian for Sybase(R)",
    .log_prefix = "TD",
    .option_help = "  -W n            seconds DB-Library waits for a server's response\n",
};

}  // namespace

int main(int argc, char** argv) { hist_main(tds_arcv, argc, argv); }
