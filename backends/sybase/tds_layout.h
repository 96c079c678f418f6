// TDS_ARCV's layout (sv_backend_layout, core/backend/backend_layout.h): the program's differences
// from the core as data, with its start (sv_start) and its own option (sv_option, sv_read_option;
// core/backend/backend.h).
#pragma once

#include "core/backend/backend.h"
#include "core/backend/backend_layout.h"
