// The row-buffer pool: one process-wide list of chunks from which sv_alloc_rows gives
// descriptors their row buffers. Every sv_alloc_rows empties the pool and hands its chunks out
// again from the front, so the pool buffers of different statements overlap and hold data only
// for the request that fills them. Chunks are zeroed when created and never again; the pool
// never shrinks and is freed once, at shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t SV_POOL_CHUNK_BYTES = 1280 * 1024;   // a standard chunk
inline constexpr size_t SV_POOL_REQUEST_MAX = 9999 * 1024;   // larger requests are refused

// Marks every chunk empty.
void sv_pool_reset();
// n bytes from the first chunk with room (newest first), each buffer at a multiple of 8 from its
// chunk's start; a request above a standard chunk gets a chunk of its own. nullptr when n is
// above SV_POOL_REQUEST_MAX or a chunk cannot be created.
void* sv_pool_alloc(size_t n);
// 1 when p lies in a chunk's data area, from its first byte to one past its last, else 0.
int sv_pool_owns(const void* p);
// Frees every chunk.
void sv_pool_release();

struct sv_pool_stats {
  int chunks;
  uint64_t capacity;  // bytes of all data areas
  uint64_t in_use;
};
sv_pool_stats sv_pool_stat();
