// OCI_ARCV: the historian on the version 7 calls of the Oracle Call Interface, which here are our
// own layer (platform/oci) running every call on a PostgreSQL server through libpq. The program
// links the Oracle back-end (vq_backend_oracle), which the core reaches through the back-end
// interface alone. Its task archive is "ct/oc7hist.ct": the third letter is always '7'. Its task
// description is what the kernel's task list (vq_kernelctl tasks) shows beside its name once it
// has registered.
#include "core/base/program.h"
#include "core/program/startup.h"

namespace {

const hist_program oci_arcv = {
    .task_name = "OCI_ARCV",
    .description = "Historian for Oracle (OCI 7)",
    .log_prefix = "QC",
    .archive_third_letter = '7',
    .option_help =
        "  -O timeout=n    seconds a call that would block is tried again (default 30)\n"
        "  -O sleep=n      milliseconds between two tries of such a call, 1 to 1000 (default 50)\n"
        "  -O mode=nbl     log in in the non-blocking mode (else blocking)\n",
};

}  // namespace

int main(int argc, char** argv) { hist_main(oci_arcv, argc, argv); }
