// XBS_ARCV's layout (sv_backend_layout, declared by the contract): the program's differences as
// data and its hooks, the engine's start at task registration (sv_start) and its end
// (sv_shutdown).
#pragma once

#include "core/backend/backend.h"
#include "core/backend/backend_layout.h"
