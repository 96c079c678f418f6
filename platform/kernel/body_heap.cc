// The bounded allocator for message bodies inside the segment: a run of blocks, each with a head
// giving its size and state; allocation is first fit, joining free neighbours as it walks. A full heap
// is an error for the caller, never a wait.
#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/kernel/segment.h"

namespace vkseg {
namespace {

constexpr uint32_t HEAD = sizeof(block_head);

block_head* block_at(const segment& s, uint64_t off) {
  const header* h = s.hdr();
  if (off % 8 != 0 || off + HEAD > h->heap_size) return nullptr;
  auto* b = reinterpret_cast<block_head*>(s.base + h->heap_off + off);
  if (b->size < HEAD || b->size % 8 != 0 || off + b->size > h->heap_size) return nullptr;
  return b;
}

}  // namespace

void heap_init(const segment& s) {
  auto* b = reinterpret_cast<block_head*>(s.base + s.hdr()->heap_off);
  b->size = uint32_t(s.hdr()->heap_size);
  b->state = BLOCK_FREE;
}

int heap_alloc(const segment& s, uint32_t length, uint32_t* block_off) {
  const uint64_t need = (uint64_t(length) + HEAD + 7) & ~uint64_t(7);
  const uint64_t end = s.hdr()->heap_size;
  uint64_t off = 0;
  while (off < end) {
    block_head* b = block_at(s, off);
    if (b == nullptr) return VK_E_DAMAGED;
    if (b->state == BLOCK_FREE) {
      // Join the free blocks that follow.
      while (off + b->size < end) {
        block_head* n = block_at(s, off + b->size);
        if (n == nullptr) return VK_E_DAMAGED;
        if (n->state != BLOCK_FREE) break;
        b->size += n->size;
      }
      if (b->size >= need) {
        if (b->size - need >= HEAD + 8) {
          auto* rest = reinterpret_cast<block_head*>(reinterpret_cast<uint8_t*>(b) + need);
          rest->size = uint32_t(b->size - need);
          rest->state = BLOCK_FREE;
          b->size = uint32_t(need);
        }
        b->state = BLOCK_FILLING;
        *block_off = uint32_t(off);
        return 0;
      }
    }
    off += b->size;
  }
  return VK_E_HEAP_FULL;
}

uint8_t* heap_body(const segment& s, uint32_t block_off, uint32_t length) {
  block_head* b = block_at(s, block_off);
  if (b == nullptr || b->state == BLOCK_FREE || uint64_t(length) + HEAD > b->size) return nullptr;
  return reinterpret_cast<uint8_t*>(b) + HEAD;
}

// A taken body is cleared before its block is free: the segment is mapped by every task, and a
// body may hold a secret (an OPEN's password).
void heap_free(const segment& s, uint32_t block_off) {
  if (block_head* b = block_at(s, block_off)) {
    std::memset(reinterpret_cast<uint8_t*>(b) + HEAD, 0, b->size - HEAD);
    b->state = BLOCK_FREE;
  }
}

}  // namespace vkseg
