// The layout of the fuzz targets, which decode descriptors without linking a back-end: the dBASE
// engine's figures (11-character names, 32-bit counts, i16 indicators, i32 error code).
#include "core/backend/backend.h"

const sv_layout sv_backend_layout = {
    .program = "FUZZ",
    .name_max = 11,
    .count_bytes = 4,
    .indicator_bytes = 2,
    .error_bytes = 4,
    .memory_error = -1100,
};
