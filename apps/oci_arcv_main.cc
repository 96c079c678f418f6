// OCI_ARCV: the historian on Oracle through the version 7 calls of the Oracle Call Interface,
// which the program links (vq_backend_oracle) and the core reaches through the back-end interface
// alone. Its task archive is "ct/oc7hist.ct": the third letter is always '7'.
#include "core/base/program.h"
#include "core/program/startup.h"

namespace {

const hist_program oci_arcv = {
    .task_name = "OCI_ARCV",
    .description = "Dadidu10 Dezozizad",
    .log_prefix = "QC",
    .archive_third_letter = '7',
};

}  // namespace

int main(int argc, char** argv) { hist_main(oci_arcv, argc, argv); }
