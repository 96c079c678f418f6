// Writing a complete index file from sorted keys: full leaves from left to right, interior levels
// above them, into a temporary file that is synced and renamed over the old one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numeric>

#include "platform/xbase/mdx_cache.h"
#include "platform/xbase/mdx_index.h"
#include "platform/xbase/mdx_key.h"

namespace {

// Returns the current date in UTC. The +1900 and +1 are needed because std::tm counts years from
// 1900 and months from 0.
mdx_ymd today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// Holds the whole index file in memory while it is built. It grows only by whole zero-filled
// blocks, and next_page is the page number where the next added block will start (bytes /
// mdx_page_bytes).
struct image {
  std::vector<uint8_t> bytes;
  uint32_t next_page() const { return static_cast<uint32_t>(bytes.size() / mdx_page_bytes); }
  // The pointer returned points into the vector and is invalidated by the next resize. Each caller
  // must finish with one block before it adds another.
  uint8_t* add_block() {
    bytes.resize(bytes.size() + mdx_block_bytes, 0);
    return bytes.data() + bytes.size() - mdx_block_bytes;
  }
};

// A node already written and the largest key beneath it, which its parent stores as the separator.
struct child_ref {
  uint32_t page;
  std::vector<uint8_t> max_key;  // empty for an empty leaf
};

// Writes the nodes of one tag; returns the root page.
uint32_t write_tree(image& img, const mdx_tag_header& h, const std::vector<uint8_t>& keys,
                    const std::vector<uint32_t>& recnos, const std::vector<size_t>& order) {
  // L is the size of one item (a 4-byte record or page number followed by the key), K is the key
  // width and max is the number of keys per node.
  const size_t L = h.item_len, K = h.key_len, max = h.max_keys;
  std::vector<child_ref> level;
  size_t n = order.size();
  // The at == 0 test writes one empty leaf when there are no keys (n == 0). The break below ends
  // that single pass, because at never moves past 0.
  for (size_t at = 0; at == 0 || at < n;) {
    // Leaves are filled from left to right: with max = 10 and n = 23 they hold 10, 10 and 3 keys.
    size_t take = std::min(max, n - at);
    uint32_t page = img.next_page();
    uint8_t* b = img.add_block();
    std::span<uint8_t> blk(b, mdx_block_bytes);
    // The key count goes at offset 0 and items start at offset 8. Each item is a record number
    // followed by its key.
    mdx_put_u32(blk, 0, static_cast<uint32_t>(take));
    for (size_t i = 0; i < take; ++i) {
      size_t e = order[at + i];
      mdx_put_u32(blk, 8 + i * L, recnos[e]);
      std::memcpy(b + 8 + i * L + 4, keys.data() + e * K, K);
    }
    child_ref ref{page, {}};
    // The leaf's last key is its largest, because order is already sorted.
    if (take > 0) ref.max_key.assign(b + 8 + (take - 1) * L + 4, b + 8 + (take - 1) * L + 4 + K);
    level.push_back(std::move(ref));
    at += take;
    if (n == 0) break;
  }
  // Each pass builds one interior level from the nodes below it, until only the root remains. With
  // a single leaf, that leaf is the root.
  while (level.size() > 1) {
    // Share the children evenly, so that no interior node is left with a single child.
    size_t groups = (level.size() + max) / (max + 1);
    std::vector<child_ref> up;
    size_t at = 0;
    for (size_t g = 0; g < groups; ++g) {
      // The first size % groups groups take one child more: 23 children in 3 groups give 8, 8 and
      // 7.
      size_t take = level.size() / groups + (g < level.size() % groups ? 1 : 0);
      uint32_t page = img.next_page();
      uint8_t* b = img.add_block();
      std::span<uint8_t> blk(b, mdx_block_bytes);
      // A node with take children stores take - 1 keys. The last child gets only a page number,
      // and its largest key is carried up to the parent instead.
      mdx_put_u32(blk, 0, static_cast<uint32_t>(take - 1));
      for (size_t i = 0; i + 1 < take; ++i) {
        mdx_put_u32(blk, 8 + i * L, level[at + i].page);
        std::memcpy(b + 8 + i * L + 4, level[at + i].max_key.data(), K);
      }
      // This rightmost page number sits in the page field of item take - 1. Its 4 bytes after the
      // last full item are the space that mdx_decode_tag_header requires beyond max_keys items.
      mdx_put_u32(blk, 8 + (take - 1) * L, level[at + take - 1].page);
      up.push_back({page, level[at + take - 1].max_key});
      at += take;
    }
    level = std::move(up);
  }
  return level.front().page;
}

// Creates or truncates the file, writes all bytes and syncs them before closing. Only the first
// failure is returned, so a failed close is reported only when everything before it succeeded.
int write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return mdx_err_create;
  int rc = mdx_pwrite_all(fd, bytes.data(), bytes.size(), 0);
  if (rc == 0 && ::fsync(fd) != 0) rc = mdx_err_write;
  if (::close(fd) != 0 && rc == 0) rc = mdx_err_write;
  return rc;
}

}  // namespace

int mdx_build_file(const std::string& path, const std::string& data_name, const std::vector<mdx_tag_def>& defs,
                   std::vector<mdx_tag_keys>& keys) {
  // Requires at least one tag, no more than mdx_tag_slots_usable tags, and exactly one key set per
  // definition.
  if (defs.empty() || defs.size() > mdx_tag_slots_usable || keys.size() != defs.size()) return mdx_err_index;
  std::vector<mdx_tag_entry> entries(defs.size());
  std::vector<mdx_tag_header> headers(defs.size());
  for (size_t i = 0; i < defs.size(); ++i) {
    const mdx_tag_def& d = defs[i];
    if (d.name.empty() || d.name.size() > mdx_tag_name_max) return mdx_err_tag_name;
    if (d.expr.size() > mdx_expr_max) return mdx_err_keysize;
    // N and D keys have fixed widths and C keys take the width given. A definition whose key_len
    // differs from the fixed width is rejected.
    uint16_t want = d.key_type == 'N' ? mdx_numeric_key_bytes : d.key_type == 'D' ? mdx_date_key_bytes : d.key_len;
    if ((d.key_type != 'C' && d.key_type != 'N' && d.key_type != 'D') || d.key_len != want || want == 0 ||
        want > mdx_char_key_max)
      return mdx_err_keysize;
    // Keys form one flat array, with the key of record index e at e * want.
    if (keys[i].keys.size() != keys[i].recnos.size() * want) return mdx_err_index;
    // Tag names are stored in upper case, so duplicates are caught regardless of case.
    std::string upper = d.name;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (size_t j = 0; j < i; ++j)
      if (entries[j].name == upper) return mdx_err_tag_name;
    entries[i].name = upper;
    entries[i].key_type = d.key_type;
    entries[i].header_page = mdx_first_block_page + static_cast<uint32_t>(i) * mdx_pages_per_block;
    mdx_tag_header& h = headers[i];
    h.key_type = d.key_type;
    h.key_len = want;
    h.item_len = mdx_item_len(want);
    h.max_keys = mdx_max_keys(h.item_len);
    h.unique = d.unique;
    h.expr = d.expr;
    h.has_keys = true;
  }
  // Links the tag table into a search tree by name before it is encoded.
  mdx_link_tag_tree(entries);

  image img;
  // The file header and one zeroed tag header block per tag come first. Tree nodes are appended
  // after them, tag by tag, in definition order.
  img.bytes.resize(mdx_header_bytes + defs.size() * mdx_block_bytes, 0);
  for (size_t i = 0; i < defs.size(); ++i) {
    const size_t K = headers[i].key_len;
    const auto& kv = keys[i];
    std::vector<size_t> order(kv.recnos.size());
    std::iota(order.begin(), order.end(), size_t{0});
    char type = headers[i].key_type;
    // Indices are sorted rather than the keys themselves. Equal keys are ordered by record number,
    // so duplicates sit next to each other for the check below.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      int c = mdx_key_compare(type, kv.keys.data() + a * K, kv.keys.data() + b * K, K);
      return c != 0 ? c < 0 : kv.recnos[a] < kv.recnos[b];
    });
    for (size_t j = 1; j < order.size(); ++j) {
      int c = mdx_key_compare(type, kv.keys.data() + order[j - 1] * K, kv.keys.data() + order[j] * K, K);
      // In a unique tag any two equal keys fail. In other tags only an exact repeat of key and
      // record number fails.
      if (c == 0 && headers[i].unique) return mdx_err_unique;
      if (c == 0 && kv.recnos[order[j - 1]] == kv.recnos[order[j]]) return mdx_err_index;
    }
    for (uint32_t r : kv.recnos)
      if (r == 0) return mdx_err_index;
    headers[i].root = write_tree(img, headers[i], kv.keys, kv.recnos, order);
  }

  mdx_file_header fh;
  // The headers are encoded last, once every root and the final page count are known.
  fh.created = fh.updated = today();
  // Cut to the 16 bytes of the header's name field.
  fh.data_name = data_name.substr(0, 16);
  fh.tags_in_use = static_cast<uint16_t>(defs.size());
  fh.page_count = img.next_page();
  mdx_encode_file_header(fh, std::span<uint8_t, mdx_header_bytes>(img.bytes.data(), mdx_header_bytes));
  for (size_t i = 0; i < defs.size(); ++i) {
    mdx_encode_tag_entry(entries[i], std::span<uint8_t>(img.bytes.data() + mdx_tag_table_offset +
                                                            i * mdx_tag_entry_bytes,
                                                        mdx_tag_entry_bytes));
    mdx_encode_tag_header(headers[i], std::span<uint8_t, mdx_block_bytes>(
                                          img.bytes.data() + size_t{entries[i].header_page} * mdx_page_bytes,
                                          mdx_block_bytes));
  }

  // Building into a separate file and renaming it over the old one leaves the old index untouched
  // on any failure. The temporary file is removed in both failure paths.
  std::string tmp = path + ".tmp";
  if (int rc = write_file(tmp, img.bytes); rc != 0) {
    ::unlink(tmp.c_str());
    return rc;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return mdx_err_rename;
  }
  return 0;
}
