// Block cache of an open index file, and the allocation of blocks from the free list or the end of
// the file. Used by the B-tree code of mdx_btree.cc and by mdx_index.cc.
#pragma once

#include <sys/uio.h>

#include <cstdint>

#include "platform/xbase/mdx_index.h"

// Starts a new operation: blocks it touches stay cached until the next one starts.
void mdx_cache_begin(mdx_index& ix);
// The block at `page`, read when not cached. 0, or mdx_err_read / mdx_err_index / mdx_err_write.
int mdx_cache_get(mdx_index& ix, uint32_t page, mdx_cache_slot*& out);
// A slot for `page` that the caller fills with its own read of the block (one gathered with other
// reads): 0 with out set, 1 when there is nothing to read (cached already, or outside the file), or
// the failure of writing an evicted dirty block. A read that does not come back whole must give the
// slot up (mdx_cache_unclaim) before the operation goes on.
int mdx_cache_claim(mdx_index& ix, uint32_t page, mdx_cache_slot*& out);
// Whether the block at `page` is cached (using it then reads nothing).
bool mdx_cache_has(const mdx_index& ix, uint32_t page);
void mdx_cache_unclaim(mdx_index& ix, mdx_cache_slot& slot);
// A zeroed block for a newly allocated page: taken from the free list, else from the end of the file.
int mdx_cache_alloc(mdx_index& ix, mdx_cache_slot*& out);
// Puts a block on the free list.
int mdx_cache_release(mdx_index& ix, uint32_t page);
// Writes every dirty block, in page order.
int mdx_cache_write_dirty(mdx_index& ix);
// Forgets every cached block (after another process changed the file).
void mdx_cache_drop(mdx_index& ix);

// Every write to an open index file: its owner is told first (before_write), then the whole buffer
// is written. 0, the owner's failure (already reported), or mdx_err_write.
int mdx_write(mdx_index& ix, const void* buf, size_t len, uint64_t off);
// The same for buffers that follow each other in the file (consumed as they are written).
int mdx_writev(mdx_index& ix, iovec* parts, int count, uint64_t off);

// Whole-buffer positional I/O, retried on interruption and short counts.
int mdx_pread_all(int fd, void* buf, size_t len, uint64_t off);
// A read of the open index: from its mapping where the file holds the bytes, else mdx_pread_all.
int mdx_read(mdx_index& ix, void* buf, size_t len, uint64_t off);
int mdx_pwrite_all(int fd, const void* buf, size_t len, uint64_t off);
