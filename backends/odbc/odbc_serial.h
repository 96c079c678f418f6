// The ODBC back-end's steps of the kit's SERIAL statements, sv_serial_hooks of
// core/backend/serial_kit.h, with nothing else of the file called from outside it.
#pragma once

#include "backends/odbc/odbc_backend.h"
