// XBS_ARCV's fetch: sv_fetch, declared by the contract, goes on with the walk of the cursor's last
// execution; fewer rows than asked for end the result with the end-of-rows code.
#pragma once

#include "core/backend/backend.h"
