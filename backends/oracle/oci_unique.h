// The unique-index lookup in the data dictionary: sv_describe_unique_index of the contract
// (core/backend/backend.h). It offers nothing beyond the contract's entry.
#pragma once

#include "backends/oracle/oci_backend.h"
