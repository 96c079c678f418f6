// Index block cache with clock eviction, and free-list block allocation.
#include "platform/xbase/mdx_cache.h"

#include <errno.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "platform/xbase/xbase_io.h"
#include "platform/xbase/xbase_map.h"

int mdx_pread_all(int fd, void* buf, size_t len, uint64_t off) {
  auto* p = static_cast<uint8_t*>(buf);
  while (len > 0) {
    ssize_t n = ::pread(fd, p, len, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return mdx_err_read;
    p += n;
    len -= static_cast<size_t>(n);
    off += static_cast<uint64_t>(n);
  }
  return 0;
}

int mdx_read(mdx_index& ix, void* buf, size_t len, uint64_t off) {
  if (xbase_map_copy_held(ix.map, ix.fd, off, len, buf)) return 0;
  return mdx_pread_all(ix.fd, buf, len, off);
}

// Through the library's one write routine, so that the index follows the same crash points.
int mdx_pwrite_all(int fd, const void* buf, size_t len, uint64_t off) {
  return xbase_pwrite_all(fd, buf, len, off) == 0 ? 0 : mdx_err_write;
}

int mdx_writev(mdx_index& ix, iovec* parts, int count, uint64_t off) {
  if (ix.before_write)
    if (int rc = ix.before_write(); rc != 0) return rc;
  return xbase_pwritev_all(ix.fd, parts, count, off) == 0 ? 0 : mdx_err_write;
}

int mdx_write(mdx_index& ix, const void* buf, size_t len, uint64_t off) {
  iovec one{const_cast<void*>(buf), len};
  return mdx_writev(ix, &one, 1, off);
}

void mdx_cache_begin(mdx_index& ix) { ++ix.cache.op; }

namespace {

constexpr uint32_t near_pages = 1u << 20;

uint32_t slot_of(const mdx_cache& c, uint32_t page) {
  if (page < near_pages) return page < c.near.size() ? c.near[page] : 0;
  auto it = c.far.find(page);
  return it == c.far.end() ? 0 : it->second;
}

void set_slot_of(mdx_cache& c, uint32_t page, uint32_t slot) {
  if (page >= near_pages) {
    if (slot == 0) c.far.erase(page);
    else c.far[page] = slot;
    return;
  }
  if (page >= c.near.size()) {
    if (slot == 0) return;
    c.near.resize(std::min<size_t>(near_pages, std::max<size_t>(page + 1, c.near.size() * 2)), 0);
  }
  c.near[page] = slot;
}

void hand_out(mdx_cache& c, mdx_cache_slot& s) {
  if (s.listed) return;
  s.listed = true;
  c.handed.push_back(&s);
}

int write_slot(mdx_index& ix, mdx_cache_slot& s) {
  if (!s.dirty) return 0;
  int rc = mdx_write(ix, s.data.data(), s.data.size(), uint64_t{s.page} * mdx_page_bytes);
  if (rc == 0) s.dirty = false;
  return rc;
}

// A slot for `page`: a fresh one while below capacity, else a victim of the clock hand that the
// current operation has not used (growing past capacity when every slot is in use by it).
int take_slot(mdx_index& ix, uint32_t page, mdx_cache_slot*& out) {
  mdx_cache& c = ix.cache;
  size_t chosen = c.slots.size();
  if (c.slots.size() >= c.capacity) {
    for (size_t tries = 0; tries < 2 * c.slots.size(); ++tries) {
      size_t i = c.hand;
      c.hand = (c.hand + 1) % c.slots.size();
      mdx_cache_slot& s = *c.slots[i];
      if (s.op == c.op) continue;
      if (s.referenced) {
        s.referenced = false;
        continue;
      }
      chosen = i;
      break;
    }
  }
  if (chosen == c.slots.size()) {
    c.slots.push_back(std::make_unique<mdx_cache_slot>());
  } else {
    mdx_cache_slot& victim = *c.slots[chosen];
    if (int rc = write_slot(ix, victim); rc != 0) return rc;
    set_slot_of(c, victim.page, 0);
  }
  mdx_cache_slot& s = *c.slots[chosen];
  s.page = page;
  s.dirty = false;
  s.referenced = true;
  s.op = c.op;
  set_slot_of(c, page, static_cast<uint32_t>(chosen + 1));
  hand_out(c, s);
  out = &s;
  return 0;
}

}  // namespace

int mdx_cache_get(mdx_index& ix, uint32_t page, mdx_cache_slot*& out) {
  if (page < mdx_first_block_page || page + mdx_pages_per_block > ix.header.page_count) return mdx_err_index;
  if (uint32_t slot = slot_of(ix.cache, page); slot != 0) {
    out = ix.cache.slots[slot - 1].get();
    out->referenced = true;
    out->op = ix.cache.op;
    hand_out(ix.cache, *out);
    return 0;
  }
  if (int rc = take_slot(ix, page, out); rc != 0) return rc;
  int rc = mdx_read(ix, out->data.data(), out->data.size(), uint64_t{page} * mdx_page_bytes);
  if (rc != 0) {
    // A block the header counts but the file lacks (it was never flushed) reads as zeros.
    off_t end = ::lseek(ix.fd, 0, SEEK_END);
    if (end >= 0 && static_cast<uint64_t>(end) <= uint64_t{page} * mdx_page_bytes) {
      out->data.fill(0);
      return 0;
    }
    set_slot_of(ix.cache, page, 0);
    out->page = 0;
    out->op = 0;
    return rc;
  }
  return 0;
}

int mdx_cache_claim(mdx_index& ix, uint32_t page, mdx_cache_slot*& out) {
  if (page < mdx_first_block_page || page + mdx_pages_per_block > ix.header.page_count) return 1;
  if (slot_of(ix.cache, page) != 0) return 1;
  return take_slot(ix, page, out);
}

bool mdx_cache_has(const mdx_index& ix, uint32_t page) { return slot_of(ix.cache, page) != 0; }

void mdx_cache_unclaim(mdx_index& ix, mdx_cache_slot& slot) {
  set_slot_of(ix.cache, slot.page, 0);
  slot.page = 0;
  slot.op = 0;
}

int mdx_cache_alloc(mdx_index& ix, mdx_cache_slot*& out) {
  uint32_t page;
  if (ix.header.first_free != 0) {
    page = ix.header.first_free;
    if (int rc = mdx_cache_get(ix, page, out); rc != 0) return rc;
    uint32_t next = mdx_get_u32(out->data, 4);
    if (next != 0 && (next < mdx_first_block_page || next >= ix.header.page_count)) return mdx_err_index;
    ix.header.first_free = next;
    if (ix.header.blocks_free > 0) --ix.header.blocks_free;
  } else {
    page = ix.header.page_count;
    if (page > 0x7ffffff0u) return mdx_err_write;
    ix.header.page_count += mdx_pages_per_block;
    if (int rc = take_slot(ix, page, out); rc != 0) return rc;
  }
  ix.header_dirty = true;
  out->data.fill(0);
  out->dirty = true;
  return 0;
}

int mdx_cache_release(mdx_index& ix, uint32_t page) {
  mdx_cache_slot* s;
  if (int rc = mdx_cache_get(ix, page, s); rc != 0) return rc;
  s->data.fill(0);
  mdx_put_u32(s->data, 4, ix.header.first_free);
  s->dirty = true;
  ix.header.first_free = page;
  ++ix.header.blocks_free;
  ix.header_dirty = true;
  return 0;
}

namespace {

// A clean block may fill a gap of up to this many blocks between two dirty ones, so that both go out
// in one write: copying a few KiB more costs the kernel less than another system call.
constexpr uint32_t gap_blocks = 8;

// The cached slot of `page`, or null.
mdx_cache_slot* cached(const mdx_cache& c, uint32_t page) {
  const uint32_t slot = slot_of(c, page);
  return slot == 0 ? nullptr : c.slots[slot - 1].get();
}

// Whether every block between the pages `from` and `to` (both excluded) is cached: a clean one holds
// what the file holds (the index lock keeps other writers out, and the cache is dropped whenever
// another process changed the index), so writing it again changes nothing.
bool gap_cached(const mdx_cache& c, uint32_t from, uint32_t to) {
  if (to <= from || (to - from) % mdx_pages_per_block != 0 || (to - from) / mdx_pages_per_block > gap_blocks + 1)
    return false;
  for (uint32_t page = from + mdx_pages_per_block; page < to; page += mdx_pages_per_block)
    if (!cached(c, page)) return false;
  return true;
}

}  // namespace

int mdx_cache_write_dirty(mdx_index& ix) {
  mdx_cache& c = ix.cache;
  std::vector<mdx_cache_slot*>& handed = c.handed;
  std::sort(handed.begin(), handed.end(), [](auto* a, auto* b) { return a->page < b->page; });
  // Dirty blocks near each other (appends split leaves in order; the leaves a group of rows changes
  // lie a few blocks apart) go out in one write, straight from the cache, with the cached blocks
  // between them.
  std::vector<iovec>& run = c.run;
  for (size_t i = 0; i < handed.size();) {
    mdx_cache_slot* first = handed[i];
    if (!first->dirty || first->page == 0) {
      ++i;
      continue;
    }
    run.clear();
    run.push_back({first->data.data(), first->data.size()});
    uint32_t last = first->page;
    size_t end = i + 1;
    for (; end < handed.size(); ++end) {
      mdx_cache_slot* next = handed[end];
      if (!next->dirty || next->page == 0) continue;
      if (!gap_cached(c, last, next->page)) break;
      const size_t gap = (next->page - last) / mdx_pages_per_block - 1;
      if (run.size() + gap + 1 > size_t{IOV_MAX}) break;
      for (uint32_t page = last + mdx_pages_per_block; page < next->page; page += mdx_pages_per_block) {
        mdx_cache_slot* between = cached(c, page);
        run.push_back({between->data.data(), between->data.size()});
      }
      run.push_back({next->data.data(), next->data.size()});
      last = next->page;
    }
    if (int rc = mdx_writev(ix, run.data(), static_cast<int>(run.size()), uint64_t{first->page} * mdx_page_bytes);
        rc != 0)
      return rc;  // the list stays: a retry writes the rest
    for (size_t k = i; k < end; ++k)
      if (handed[k]->page != 0 && handed[k]->page <= last) handed[k]->dirty = false;
    i = end;
  }
  for (auto* s : handed) s->listed = false;
  handed.clear();
  return 0;
}

void mdx_cache_drop(mdx_index& ix) {
  ix.cache.slots.clear();
  ix.cache.near.clear();
  ix.cache.far.clear();
  ix.cache.handed.clear();
  ix.cache.hand = 0;
}
