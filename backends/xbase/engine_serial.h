// XBS_ARCV's serial numbers: sv_set_serialid, sv_read_serialid and sv_next_serialid, declared by
// the contract, on the serial-number table SERIAL_TABLE ("serial.cdb" with "serial.mdx"), made with
// its catalogue rows on the first set-up.
#pragma once

#include "core/backend/backend.h"
