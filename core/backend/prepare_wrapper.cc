// The core's side of preparing: sv_prepare over the back-end's sv_prepare_ex, and the rule for
// the descriptors of a failed prepare, which every back-end follows.
#include "core/backend/backend.h"

SVSTMT* sv_prepare(SVSESS* session, char* text, SVDA* params, SVDA* results) {
  return sv_prepare_ex(session, text, params, results, 1);
}

void sv_release_descriptors(SVDA* params, SVDA* results, int owns) {
  if (owns != 1) return;
  if (params == results) results = nullptr;
  svda_destroy(params);
  svda_destroy(results);
}
