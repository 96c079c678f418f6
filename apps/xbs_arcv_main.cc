// XBS_ARCV: the historian on dBASE IV files through its own SQL engine, which the program links
// (vq_engine_xbase) and the core reaches through the back-end interface alone.
#include "core/base/program.h"
#include "core/program/startup.h"

namespace {

const hist_program xbs_arcv = {
    .task_name = "XBS_ARCV",
    .description = "Historian for dBase IV (R)",
    .log_prefix = "XB",
    .option_help =
        "  -C              refuse tables that were not closed cleanly\n"
        "  -F n            most data files open at once\n"
        "  -M              every write followed by fsync\n"
        "  -V n            console trace level, and the SQL parser's message level\n"
        "  -dbase          user tables as .dbf files (else .cdb)\n",
};

}  // namespace

int main(int argc, char** argv) { hist_main(xbs_arcv, argc, argv); }
