// The row-buffer pool and sv_alloc_rows, which takes a descriptor's row buffers from it. One
// sv_alloc_rows serves every layout: the indicator width comes from the descriptor's layout.
#include "core/backend/row_pool.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/backend/backend.h"
#include "core/backend/svda.h"

namespace {

// A chunk: its header, then the data area of `capacity` bytes.
struct pool_chunk {
  pool_chunk* next;
  uint32_t capacity;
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

uint32_t round8(size_t n) { return static_cast<uint32_t>((n + 7) / 8 * 8); }

pool_chunk* new_chunk(size_t capacity) {
  auto* c = static_cast<pool_chunk*>(zalloc(sizeof(pool_chunk) + capacity));
  if (!c) return nullptr;
  c->capacity = static_cast<uint32_t>(capacity);
  c->next = pool().head;
  pool().head = c;
  return c;
}

// rows * per_row, or SIZE_MAX when the product does not fit (the pool then refuses it).
size_t pool_bytes(int32_t rows, size_t per_row) {
  uint64_t n = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(rows), static_cast<uint64_t>(per_row), &n) ||
      n > std::numeric_limits<size_t>::max())
    return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(n);
}

}  // namespace

void sv_pool_reset() {
  for (pool_chunk* c = pool().head; c; c = c->next) c->used = 0;
}

void* sv_pool_alloc(size_t n) {
  if (n > SV_POOL_REQUEST_MAX) return nullptr;
  if (n > SV_POOL_CHUNK_BYTES) {
    pool_chunk* c = new_chunk(n);
    if (!c) return nullptr;
    c->used = c->capacity;
    return data_of(c);
  }
  for (pool_chunk* c = pool().head; c; c = c->next) {
    if (c->capacity - c->used >= n) {
      uint8_t* p = data_of(c) + c->used;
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

int sv_alloc_rows(SVDA* d, int32_t rows) {
  if (!d || rows < 1 || rows > sv_layout_max_rows(*d->layout)) return HSMEMORY;
  sv_pool_reset();
  if (rows > d->capacity) {
    svda_free_rows(d);  // buffers made for fewer rows cannot be kept
  } else {
    // Pool buffers from an earlier allocation are the pool's again after the reset.
    for (int32_t c = 0; c < d->count; ++c) {
      svda_var& v = d->var[c];
      if (v.data && sv_pool_owns(v.data)) v.data = nullptr;
      if (v.ind && sv_pool_owns(v.ind)) v.ind = nullptr;
    }
  }
  const size_t ib = d->layout->indicator_bytes;
  auto* indicators = static_cast<uint8_t*>(sv_pool_alloc(pool_bytes(rows, ib * static_cast<size_t>(d->count))));
  if (!indicators) {
    d->capacity = 0;
    return HSMEMORY;
  }
  for (int32_t c = 0; c < d->count; ++c) {
    svda_var& v = d->var[c];
    if (!v.ind) v.ind = indicators + static_cast<size_t>(c) * static_cast<size_t>(rows) * ib;
    if (!v.data) v.data = static_cast<uint8_t*>(sv_pool_alloc(pool_bytes(rows, svda_row_bytes(v))));
    if (!v.data) {
      d->capacity = 0;  // the entries already served keep their pool buffers
      return HSMEMORY;
    }
  }
  d->capacity = rows;
  return 0;
}
