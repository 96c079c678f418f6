// OCI_ARCV's layout: its sv_backend_layout (core/backend/backend.h), the data in which the program
// differs from the core's rules, and the back-end's part of the program's life (sv_option,
// sv_read_option, sv_start, sv_shutdown). It offers nothing beyond the contract's entries.
#pragma once

#include "backends/oracle/oci_backend.h"
