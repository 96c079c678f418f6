// XBS_ARCV's unique index: sv_describe_unique_index, declared by the contract, finds the first
// unique index of the table in the catalogue table and describes its columns through the kit.
#pragma once

#include "core/backend/backend.h"
