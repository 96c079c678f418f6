// Header-only, so that each back-end's test program links it against its own back-end.
#pragma once

#include <cstdint>
#include <string>

#include "core/backend/backend.h"

// A statement described by the back-end, given row buffers for param_rows and result_rows rows
// and prepared with owns 1, as the core does; null with the code in sv_last_error.
inline SVSTMT* test_prepare_described(SVSESS* session, const std::string& sql, int32_t param_rows,
                                      int32_t result_rows) {
  std::string text = sql;
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  if (sv_describe_sql(session, text.data(), &params, &results) != 0) return nullptr;
  if (params && svda_alloc_rows(params, param_rows) != 0) return nullptr;
  if (results && svda_alloc_rows(results, result_rows) != 0) return nullptr;
  text = sql;
  return sv_prepare_ex(session, text.data(), params, results, 1);
}
