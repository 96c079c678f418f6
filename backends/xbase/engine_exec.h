// XBS_ARCV's execution: sv_exec and sv_exec_array, declared by the contract. The rows of a request
// share the table's locks; what they change is written once before the reply, or by the close of
// the write group they run in.
#pragma once

#include "core/backend/backend.h"
