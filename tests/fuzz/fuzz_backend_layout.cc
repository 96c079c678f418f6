// The layout of the fuzz targets, which decode descriptors without linking a back-end: the dBASE
// engine's figures (11-character names, 32-bit counts, i16 indicators, i32 error code).
#include "core/backend/backend.h"

const sv_layout sv_backend_layout = {"FUZZ", 11, 4, 2, 4, true, true, sizeof(SVSTMT)};
