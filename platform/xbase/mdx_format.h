// Layout of the dBASE IV production index file (.mdx): 512-byte pages grouped into 1024-byte blocks;
// pages 0-3 hold the file header and the tag table, then one header block per tag and the B-tree nodes.
// Encoders and bounds-checked decoders of each part; nothing here touches a file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

inline constexpr uint32_t mdx_page_bytes = 512;
inline constexpr uint32_t mdx_block_bytes = 1024;
inline constexpr uint32_t mdx_pages_per_block = 2;
inline constexpr uint32_t mdx_header_bytes = 2048;  // pages 0-3
inline constexpr uint32_t mdx_first_block_page = 4;
inline constexpr uint32_t mdx_tag_table_offset = 544;
inline constexpr uint32_t mdx_tag_entry_bytes = 32;
inline constexpr uint32_t mdx_tag_slots_written = 48;
inline constexpr uint32_t mdx_tag_slots_usable = 47;
inline constexpr size_t mdx_tag_name_max = 10;
inline constexpr size_t mdx_expr_max = 220;
inline constexpr int mdx_char_key_max = 100;
inline constexpr int mdx_numeric_key_bytes = 12;
inline constexpr int mdx_date_key_bytes = 8;

using mdx_block = std::array<uint8_t, mdx_block_bytes>;

struct mdx_ymd {
  int year = 1980;  // full year
  int month = 1;
  int day = 1;
};

// Bytes 0-47 of the file; the tag table follows at 544.
struct mdx_file_header {
  uint8_t version = 2;
  mdx_ymd created;
  std::string data_name;  // data file base name, no extension, at most 16 bytes
  uint16_t pages_per_block = mdx_pages_per_block;
  uint16_t block_bytes = mdx_block_bytes;
  uint8_t production = 1;
  uint16_t tags_in_use = 0;
  uint32_t page_count = 0;  // next free page at the end of the file
  uint32_t first_free = 0;  // head of the free-block list (0 = none)
  uint32_t blocks_free = 0;
  mdx_ymd updated;
};

struct mdx_tag_entry {
  uint32_t header_page = 0;
  std::string name;  // upper case, at most 10
  char key_type = 'C';
  uint8_t left = 0, right = 0, parent = 0;  // 1-based slots of the tag-name search tree
};

struct mdx_tag_header {
  uint32_t root = 0;
  uint32_t pages = 0;
  bool unique = false;
  bool descending = false;
  char key_type = 'C';  // C, N or D
  uint16_t key_len = 0;
  uint16_t max_keys = 0;
  uint16_t item_len = 0;
  uint8_t change_counter = 0;
  bool has_keys = false;
  std::string expr;
};

// Item length of a node entry: 4-byte pointer plus the key, rounded up to a multiple of 4.
constexpr uint16_t mdx_item_len(uint16_t key_len) { return static_cast<uint16_t>((key_len + 4 + 3) / 4 * 4); }
constexpr uint16_t mdx_max_keys(uint16_t item_len) {
  return static_cast<uint16_t>((mdx_block_bytes - 12) / item_len);
}

// Little-endian field access on a bounded buffer; out-of-range offsets read 0 and write nothing, so a
// decoder never touches memory outside the buffer it was given. Inline: every step of a tree walk
// reads a node's count and pointers through them.
inline uint32_t mdx_get_u32(std::span<const uint8_t> b, size_t off) {
  if (off + 4 > b.size()) return 0;
  return static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 |
         static_cast<uint32_t>(b[off + 2]) << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

inline uint16_t mdx_get_u16(std::span<const uint8_t> b, size_t off) {
  if (off + 2 > b.size()) return 0;
  return static_cast<uint16_t>(b[off] | b[off + 1] << 8);
}

inline void mdx_put_u32(std::span<uint8_t> b, size_t off, uint32_t v) {
  if (off + 4 > b.size()) return;
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void mdx_put_u16(std::span<uint8_t> b, size_t off, uint16_t v) {
  if (off + 2 > b.size()) return;
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}

// Pages 0-3 (2048 bytes) with the header and the tag table of `tags_in_use` entries.
void mdx_encode_file_header(const mdx_file_header& h, std::span<uint8_t, mdx_header_bytes> out);
// 0, or -1 when the header is not one of 1024-byte blocks this library can read.
int mdx_decode_file_header(std::span<const uint8_t> in, mdx_file_header& h);

void mdx_encode_tag_entry(const mdx_tag_entry& e, std::span<uint8_t> out32);
int mdx_decode_tag_entry(std::span<const uint8_t> in32, mdx_tag_entry& e);

// A tag header block; encoding patches the fields into `out`, leaving bytes it does not own alone.
void mdx_encode_tag_header(const mdx_tag_header& t, std::span<uint8_t, mdx_block_bytes> out);
// 0, or -1 for a key length, item length or key type the node layout cannot hold.
int mdx_decode_tag_header(std::span<const uint8_t> in, mdx_tag_header& t);

// Links the tag-name search tree of the table (slots 16-18 of each entry), as dBASE tools expect:
// slot 1 is the root, later tags go left when their name compares lower.
void mdx_link_tag_tree(std::span<mdx_tag_entry> entries);
