// Opening, flushing, re-validating and closing an index file, and finding its tags.
#include "platform/xbase/mdx_index.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/xbase/mdx_cache.h"

mdx_index::~mdx_index() {
  xbase_map_drop(map);
  if (fd >= 0) ::close(fd);
}

namespace {

// Reads the tag table and every tag header of `ix` from the file.
int read_tags(mdx_index& ix, std::vector<mdx_tag>& tags) {
  // The header pages and the block after them, where the first tag's header usually is, in one read.
  std::array<uint8_t, mdx_header_bytes + mdx_block_bytes> first;
  ssize_t got = ssize_t(first.size());
  if (!xbase_map_copy_held(ix.map, ix.fd, 0, first.size(), first.data())) {
    do {
      got = ::pread(ix.fd, first.data(), first.size(), 0);
    } while (got < 0 && errno == EINTR);
  }
  if (got < ssize_t(mdx_header_bytes))
    if (int rc = mdx_pread_all(ix.fd, first.data(), mdx_header_bytes, 0); rc != 0) return rc;
  const uint64_t held = got < 0 ? 0 : uint64_t(got);
  std::span<const uint8_t, mdx_header_bytes> head(first.data(), mdx_header_bytes);
  if (mdx_decode_file_header(head, ix.header) != 0) return mdx_err_index;
  tags.clear();
  for (uint32_t i = 0; i < ix.header.tags_in_use; ++i) {
    mdx_tag t;
    std::span<const uint8_t> entry(head.data() + mdx_tag_table_offset + i * mdx_tag_entry_bytes, mdx_tag_entry_bytes);
    if (mdx_decode_tag_entry(entry, t.entry) != 0) return mdx_err_index;
    if (t.entry.header_page + mdx_pages_per_block > ix.header.page_count) return mdx_err_index;
    const uint64_t at = uint64_t{t.entry.header_page} * mdx_page_bytes;
    if (at + t.raw.size() <= held) {
      std::memcpy(t.raw.data(), first.data() + at, t.raw.size());
    } else if (int rc = mdx_read(ix, t.raw.data(), t.raw.size(), at); rc != 0) {
      return rc;
    }
    if (mdx_decode_tag_header(t.raw, t.header) != 0) return mdx_err_index;
    if (t.header.root + mdx_pages_per_block > ix.header.page_count) return mdx_err_index;
    if (t.header.descending) return mdx_err_index;  // only ascending tags are written or read here
    tags.push_back(std::move(t));
  }
  return 0;
}

}  // namespace

int mdx_open(const std::string& path, std::unique_ptr<mdx_index>& out) {
  auto ix = std::make_unique<mdx_index>();
  ix->path = path;
  ix->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (ix->fd < 0) return mdx_err_open;
  if (int rc = read_tags(*ix, ix->tags); rc != 0) return rc;
  out = std::move(ix);
  return 0;
}

// Blocks first, then the file header (its page count covers every block), then the tag headers (their
// roots now name written blocks), so that the file opens whatever write a crash cuts off.
int mdx_flush(mdx_index& ix) {
  if (ix.fd < 0) return 0;
  if (int rc = mdx_cache_write_dirty(ix); rc != 0) return rc;
  for (auto& t : ix.tags) {
    if (!t.changed) continue;
    ++t.header.change_counter;  // tells other processes that their cached blocks are stale
    t.changed = false;
    t.dirty = true;
  }
  if (ix.header_dirty) {
    // Only bytes 0-47 change after creation; the tag table stays as written.
    std::array<uint8_t, mdx_header_bytes> head;
    ix.header.tags_in_use = static_cast<uint16_t>(ix.tags.size());
    mdx_encode_file_header(ix.header, head);
    if (int rc = mdx_write(ix, head.data(), 48, 0); rc != 0) return rc;
    ix.header_dirty = false;
  }
  for (auto& t : ix.tags) {
    if (!t.dirty) continue;
    mdx_encode_tag_header(t.header, t.raw);
    if (int rc = mdx_write(ix, t.raw.data(), t.raw.size(), uint64_t{t.entry.header_page} * mdx_page_bytes);
        rc != 0)
      return rc;
    t.dirty = false;
  }
  if (ix.write_through && ::fsync(ix.fd) != 0) return mdx_err_write;
  return 0;
}

int mdx_revalidate(mdx_index& ix) {
  if (ix.fd < 0) return 0;
  std::vector<mdx_tag>& now = ix.reread;  // no allocation per request once it has grown
  if (int rc = read_tags(ix, now); rc != 0) return rc;
  bool same = now.size() == ix.tags.size();
  for (size_t i = 0; same && i < now.size(); ++i)
    same = now[i].entry.name == ix.tags[i].entry.name && now[i].header.root == ix.tags[i].header.root &&
           now[i].header.change_counter == ix.tags[i].header.change_counter;
  if (same) return 0;
  mdx_cache_drop(ix);
  for (size_t i = 0; i < now.size(); ++i) now[i].version = (i < ix.tags.size() ? ix.tags[i].version : 0) + 1;
  ix.tags.swap(now);
  return 0;
}

int mdx_close(std::unique_ptr<mdx_index>& ix) {
  if (!ix) return 0;
  int rc = mdx_flush(*ix);
  ix.reset();
  return rc;
}
