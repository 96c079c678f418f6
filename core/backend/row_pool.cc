// The row-buffer pool: chunks made by the zeroing allocator, handed out again after each reset.
#include "core/backend/row_pool.h"

#include <algorithm>
#include <cstdlib>

#include "core/backend/zalloc.h"

namespace {

// A chunk: its header, then the data area of `capacity` bytes.
struct pool_chunk {
  // Chunks form a singly linked list with the newest at the head, since new_chunk pushes each one
  // on the front.
  pool_chunk* next;
  uint32_t capacity;
  // Bytes handed out since the last reset, rounded up per buffer and held at or below capacity, so
  // capacity - used never wraps.
  uint32_t used;
};
static_assert(sizeof(pool_chunk) % 8 == 0, "data areas start 8-aligned");

struct row_pool {
  pool_chunk* head = nullptr;
};

row_pool& pool() {
  static row_pool p;
  return p;
}

uint8_t* data_of(pool_chunk* c) { return reinterpret_cast<uint8_t*>(c + 1); }

// Rounds up to a multiple of 8, e.g. 13 becomes 16; this keeps each buffer 8-aligned.
uint32_t round8(size_t n) { return static_cast<uint32_t>((n + 7) / 8 * 8); }

pool_chunk* new_chunk(size_t capacity) {
  auto* c = static_cast<pool_chunk*>(zalloc(sizeof(pool_chunk) + capacity));
  if (!c) return nullptr;
  c->capacity = static_cast<uint32_t>(capacity);
  c->next = pool().head;
  pool().head = c;
  return c;
}


}  // namespace

void sv_pool_reset() {
  for (pool_chunk* c = pool().head; c; c = c->next) c->used = 0;
}

void* sv_pool_alloc(size_t n) {
  if (n > SV_POOL_REQUEST_MAX) return nullptr;
  // An oversized request gets a chunk of its own, marked full so no later request shares it; after
  // a reset it can serve small requests too.
  if (n > SV_POOL_CHUNK_BYTES) {
    pool_chunk* c = new_chunk(n);
    if (!c) return nullptr;
    c->used = c->capacity;
    return data_of(c);
  }
  for (pool_chunk* c = pool().head; c; c = c->next) {
    if (c->capacity - c->used >= n) {
      uint8_t* p = data_of(c) + c->used;
      // The min clamps rounding past the end, e.g. capacity 1000, used 992, n 5: round8 gives 8,
      // used becomes 1000.
      c->used = std::min(c->capacity, c->used + round8(n));
      return p;
    }
  }
  pool_chunk* c = new_chunk(SV_POOL_CHUNK_BYTES);
  if (!c) return nullptr;
  c->used = round8(n);
  return data_of(c);
}

int sv_pool_owns(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (pool_chunk* c = pool().head; c; c = c->next) {
    const uint8_t* data = data_of(c);
    // Compared as addresses: the pointer may belong to any block.
    const auto a = reinterpret_cast<uintptr_t>(b);
    // The upper bound is inclusive, so one past the data area still counts.
    if (a >= reinterpret_cast<uintptr_t>(data) && a <= reinterpret_cast<uintptr_t>(data + c->capacity)) return 1;
  }
  return 0;
}

void sv_pool_release() {
  pool_chunk* c = pool().head;
  while (c) {
    pool_chunk* next = c->next;
    mem_free(c);
    c = next;
  }
  pool().head = nullptr;
}

sv_pool_stats sv_pool_stat() {
  sv_pool_stats s{};
  for (pool_chunk* c = pool().head; c; c = c->next) {
    ++s.chunks;
    s.capacity += c->capacity;
    s.in_use += c->used;
  }
  return s;
}

