// The zeroing allocator shared by the core and the back-ends, below the descriptors and the pool.
#include "core/backend/zalloc.h"

#include <cstdlib>

#include "core/backend/backend.h"

namespace {

// The refusals a test plants: how many more allocations succeed before every later one is
// refused (-1: none is).
struct planted_refusals {
  long fail_after = -1;
};
planted_refusals refusals;

}  // namespace

void* zalloc(size_t size) {
  if (size == 0) return nullptr;
  void* p = nullptr;
  if (refusals.fail_after != 0) p = std::calloc(1, size);
  if (refusals.fail_after > 0) --refusals.fail_after;
  if (!p && !sv_layout_current().memory_reported) sv_memory_refused();
  return p;
}

void zalloc_fail_after(long after) { refusals.fail_after = after; }

void mem_free(void* block) {
  if (block) std::free(block);
}
