// Serial numbers on SERIAL_TABLE: the Oracle hooks (sv_serial_hooks, core/backend/serial_kit.h)
// through which the kit's SERIAL statements serve sv_set_serialid, sv_read_serialid and
// sv_next_serialid. It offers nothing beyond the kit's entry.
#pragma once

#include "backends/oracle/oci_backend.h"
#include "core/backend/serial_kit.h"
