// An open production index file (.mdx): its header, its tags, a cache of its blocks, and the
// B-tree operations on one tag's keys. Keys here are the encoded key bytes (mdx_key.h); turning a
// record into its keys is the table layer's work (mdx_table.h).
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/xbase/mdx_format.h"

// Result codes, the library's E4 values.
inline constexpr int mdx_ok = 0;
inline constexpr int mdx_err_create = -20;
inline constexpr int mdx_err_open = -60;
inline constexpr int mdx_err_read = -70;
inline constexpr int mdx_err_remove = -80;
inline constexpr int mdx_err_rename = -90;
inline constexpr int mdx_err_write = -120;
inline constexpr int mdx_err_entry = -300;   // a key that should be in a tag is not
inline constexpr int mdx_err_index = -310;   // the file is not a usable index
inline constexpr int mdx_err_tag_name = -330;
inline constexpr int mdx_err_unique = -340;
inline constexpr int mdx_err_keysize = -350;
inline constexpr int mdx_err_memory = -920;

// Seek results.
inline constexpr int mdx_found = 0;
inline constexpr int mdx_after = 2;  // on the next greater key
inline constexpr int mdx_eof = 3;    // past the last key
inline constexpr int mdx_bof = 4;    // before the first key (stepping back)

struct mdx_cache_slot {
  uint32_t page = 0;
  bool dirty = false;
  bool referenced = false;
  uint64_t op = 0;  // the operation that last used it; never evicted during that operation
  bool listed = false;  // in the cache's `handed` list
  mdx_block data{};
};

// Blocks read or written since the last flush, bounded by `capacity`; clock eviction writes a dirty
// victim first. Slots are heap records so that a block pointer stays valid for the operation.
struct mdx_cache {
  std::vector<std::unique_ptr<mdx_cache_slot>> slots;
  // Where each cached page is: its slot's index + 1 (0: not cached). Pages of the first 512 MiB of
  // the file by their place in a table; pages further on (a large file, or a damaged header's
  // counts) by a hash, so that the table never grows past 4 MiB.
  std::vector<uint32_t> near;
  std::unordered_map<uint32_t, uint32_t> far;
  size_t hand = 0;
  size_t capacity = 8192;
  uint64_t op = 0;
  // Slots handed out since the last write of dirty blocks: only these can have become dirty, so a
  // flush looks at them rather than at the whole cache.
  std::vector<mdx_cache_slot*> handed;
  std::vector<iovec> run;  // the buffers of one write of consecutive dirty blocks (kept for reuse)
};

struct mdx_tag {
  mdx_tag_entry entry;
  mdx_tag_header header;
  mdx_block raw{};      // the header block as read, so that bytes we do not own are kept
  bool dirty = false;   // header changed since the last flush
  bool changed = false; // keys changed since the last flush (the change counter moves once per flush)
  uint64_t version = 0; // moves with every change of the tree, so a cursor knows when to re-find itself
};

struct mdx_index {
  int fd = -1;
  std::string path;
  mdx_file_header header;
  bool header_dirty = false;
  std::vector<mdx_tag> tags;
  std::vector<mdx_tag> reread;  // mdx_revalidate's copy of the tags as the file has them (kept for its storage)
  mdx_cache cache;
  bool write_through = false;
  // Run before every write to the file: the owner marks its table as being changed.
  std::function<int()> before_write;

  mdx_index() = default;
  mdx_index(const mdx_index&) = delete;
  mdx_index& operator=(const mdx_index&) = delete;
  ~mdx_index();  // closes the file; unflushed blocks are lost, so callers flush first
};

// A position in one tag: the path from the root to a leaf entry, with the entry it stood on so that
// it can find its place again after the tree changed under it.
struct mdx_cursor {
  struct frame {
    uint32_t page;
    int idx;
  };
  size_t tag = 0;
  uint64_t version = 0;
  std::vector<frame> path;
  bool positioned = false;
  std::vector<uint8_t> key;
  uint32_t recno = 0;
};

// Definition of one tag of a new file.
struct mdx_tag_def {
  std::string name;  // at most 10 characters; stored upper case
  std::string expr;
  char key_type = 'C';
  uint16_t key_len = 0;
  bool unique = false;
};

// Keys of one tag of a new file, in any order: key bytes (key_len each) and record numbers.
struct mdx_tag_keys {
  std::vector<uint8_t> keys;
  std::vector<uint32_t> recnos;
};

// Opens an existing index file. 0, or mdx_err_open / mdx_err_read / mdx_err_index.
int mdx_open(const std::string& path, std::unique_ptr<mdx_index>& out);
// Writes every changed block, tag header and the file header; fsync when write_through is on.
int mdx_flush(mdx_index& ix);
// Re-reads the tag headers and drops every cached block when another process changed a tag.
int mdx_revalidate(mdx_index& ix);
// Flushes and closes; the object is gone afterwards.
int mdx_close(std::unique_ptr<mdx_index>& ix);

// Writes a complete new index file from tag definitions and their keys into `path`.tmp and renames
// it over `path`, so that a failure (a duplicate key in a unique tag: mdx_err_unique) leaves the
// file at `path`, if any, untouched. `data_name` is the data file's base name.
int mdx_build_file(const std::string& path, const std::string& data_name, const std::vector<mdx_tag_def>& defs,
                   std::vector<mdx_tag_keys>& keys);

// B-tree operations on tag `t`. Keys are key_len bytes.
// Adds (key, recno); mdx_err_unique, and nothing changed, when a unique tag holds the key already.
// unique_checked: the caller has just asked the tag (mdx_holds_other) and it does not hold the key.
int mdx_insert(mdx_index& ix, size_t t, const uint8_t* key, uint32_t recno, bool unique_checked = false);
// Removes (key, recno): 0, or 1 when the tag does not hold it.
int mdx_remove(mdx_index& ix, size_t t, const uint8_t* key, uint32_t recno);
// 1 when the tag holds exactly (key, recno), 0 when not, or an error code.
int mdx_holds(mdx_index& ix, size_t t, const uint8_t* key, uint32_t recno);
// 1 when the tag holds `key` for a record other than `recno`, 0 when not, or an error code.
int mdx_holds_other(mdx_index& ix, size_t t, const uint8_t* key, uint32_t recno);

// Positions on the first entry whose key is >= key: mdx_found, mdx_after, mdx_eof, or an error.
int mdx_seek(mdx_index& ix, size_t t, const uint8_t* key, mdx_cursor& c);
// Positions on the first entry after (key, recno) in tag order: 0 or mdx_eof, or an error.
int mdx_seek_after(mdx_index& ix, size_t t, const uint8_t* key, uint32_t recno, mdx_cursor& c);
// Positions on the last entry before (key, recno): 0 or mdx_bof, or an error.
int mdx_seek_before(mdx_index& ix, size_t t, const uint8_t* key, uint32_t recno, mdx_cursor& c);
// 0, or mdx_eof for an empty tag.
int mdx_first(mdx_index& ix, size_t t, mdx_cursor& c);
int mdx_last(mdx_index& ix, size_t t, mdx_cursor& c);
// Steps one entry: 0, mdx_eof past the last, mdx_bof before the first, or an error.
int mdx_next(mdx_index& ix, mdx_cursor& c);
int mdx_prev(mdx_index& ix, mdx_cursor& c);

// The record numbers of the entries from the cursor's one to the end of its leaf, at most max of them
// (none when the cursor stands nowhere): the records that stepping forward will read next. With a
// limit (a key of the tag), only the entries up to the first key above it, that one included.
// With next_leaves (room for 2), the walk is followed on into the leaves after this one under the
// same parent: the entries of those that are cached are taken too, and the pages of the first
// uncached ones that the walk will reach (up to 2; the rest 0) are given for reading.
size_t mdx_leaf_ahead(mdx_index& ix, const mdx_cursor& c, uint32_t* out, size_t max, const uint8_t* limit = nullptr,
                      uint32_t* next_leaves = nullptr);
// Every entry of a tag in order, for checks and dumps; stops early when `fn` returns false.
int mdx_walk(mdx_index& ix, size_t t, const std::function<bool(const uint8_t* key, uint32_t recno)>& fn);
// Structural check of a tag: order, leaf depth, separators, counts. 0 or mdx_err_index.
int mdx_check(mdx_index& ix, size_t t);
