// DSN_ARCV: the historian on ODBC data sources through unixODBC, which the program links
// (vq_backend_odbc) and the core reaches through the back-end interface alone. Several tasks of it
// run side by side under different instance numbers (-U), each under its own task name and log.
#include "core/base/program.h"
#include "core/program/startup.h"

namespace {

// The callback of the tag the domain lists under key 10, which the kernel server advances on a
// timer. The tag stands first in DSN_ARCV's trigger table, so the task wakes at every tick and the
// poll between two requests looks at it; a missing key-10 tag stops DSN_ARCV at its start as a
// missing minute tag does. Nothing needs servicing at a tick (the ODBC drivers work only inside
// the back-end's calls), so the callback does nothing.
int32_t pump_window_messages(const vk_value* /*value*/, int /*index*/) { return 0; }

const hist_program dsn_arcv = {
    .task_name = "DSN_ARCV",
    .description = "Historian for ODBC",
    .log_prefix = "DN",
    .keeps_instance = true,
    .option_help =
        "  -O n            connection and query time-out in seconds\n"
        "  -F 1            keyset-driven cursors\n",
    .key10_callback = pump_window_messages,
};

}  // namespace

int main(int argc, char** argv) { hist_main(dsn_arcv, argc, argv); }
