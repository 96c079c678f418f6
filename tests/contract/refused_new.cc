// The program's operator new and delete over malloc and free, with the planted refusal.
#include "tests/contract/refused_new.h"

#include <cstdlib>
#include <new>

namespace {

// The number of allocations still allowed before the refusal: -1 means none is planted, and 0
// means the next allocation is refused.
long g_after = -1;
bool g_met = false;

void* take(std::size_t size) noexcept {
  // The refusal happens once: the counter goes back to -1, so every later allocation succeeds, and
  // g_met records that it was met.
  if (g_after == 0) {
    g_after = -1;
    g_met = true;
    return nullptr;
  }
  // With after = 2, two calls count down to 0 and the third returns null.
  if (g_after > 0) --g_after;
  // A zero size is raised to one byte, so a null from malloc(0) is never taken for the planted
  // refusal.
  return std::malloc(size == 0 ? 1 : size);
}

void* take_or_throw(std::size_t size) {
  void* p = take(size);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void refuse_new_after(long after) {
  g_after = after;
  g_met = false;
}

bool refused_new_met() { return g_met; }

void* operator new(std::size_t size) { return take_or_throw(size); }
void* operator new[](std::size_t size) { return take_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
// Every form of new allocates with malloc, so every form of delete frees with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
