// Encoders and decoders of the .mdx file header, tag table and tag header blocks.
#include "platform/xbase/mdx_format.h"

#include <algorithm>
#include <cstring>

namespace {

// The year is stored as its offset from 1900 in one byte, clamped to 0..255, so year 1900 + n
// stores n. Month and day are stored unchecked.
void put_ymd(std::span<uint8_t> b, size_t off, const mdx_ymd& d) {
  b[off] = static_cast<uint8_t>(std::clamp(d.year - 1900, 0, 255));
  b[off + 1] = static_cast<uint8_t>(d.month);
  b[off + 2] = static_cast<uint8_t>(d.day);
}

// Inverse of put_ymd. Month and day are not range-checked.
mdx_ymd get_ymd(std::span<const uint8_t> b, size_t off) { return {1900 + b[off], b[off + 1], b[off + 2]}; }

// Copies a NUL-padded text field, stopping at the first NUL.
std::string get_text(std::span<const uint8_t> b, size_t off, size_t len) {
  std::string s;
  // Stops at the first NUL, after len bytes, or at the end of the buffer, whichever comes first.
  for (size_t i = off; i < off + len && i < b.size() && b[i] != 0; ++i) s.push_back(static_cast<char>(b[i]));
  return s;
}

void put_text(std::span<uint8_t> b, size_t off, size_t len, const std::string& s) {
  // Pads with zeros. A string of len bytes or more is cut to len and carries no terminating NUL.
  for (size_t i = 0; i < len; ++i) b[off + i] = i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
}

bool valid_key_type(char t) { return t == 'C' || t == 'N' || t == 'D'; }

}  // namespace

void mdx_encode_file_header(const mdx_file_header& h, std::span<uint8_t, mdx_header_bytes> out) {
  // Zeroing first leaves every byte the encoder does not set at 0.
  std::fill(out.begin(), out.end(), 0);
  out[0] = h.version;
  put_ymd(out, 1, h.created);
  put_text(out, 4, 16, h.data_name);
  mdx_put_u16(out, 20, h.pages_per_block);
  mdx_put_u16(out, 22, h.block_bytes);
  out[24] = h.production;
  out[25] = static_cast<uint8_t>(mdx_tag_slots_written);
  out[26] = static_cast<uint8_t>(mdx_tag_entry_bytes);
  mdx_put_u16(out, 28, h.tags_in_use);
  mdx_put_u32(out, 32, h.page_count);
  mdx_put_u32(out, 36, h.first_free);
  mdx_put_u32(out, 40, h.blocks_free);
  put_ymd(out, 44, h.updated);
  out[529] = 1;  // written by every dBASE IV writer we know of
}

// Fields are stored before the checks run, so h is partly filled when -1 is returned. The geometry
// must match the compiled constants, and page_count must be a whole number of blocks starting no
// lower than mdx_first_block_page.
int mdx_decode_file_header(std::span<const uint8_t> in, mdx_file_header& h) {
  if (in.size() < mdx_header_bytes) return -1;
  h.version = in[0];
  h.created = get_ymd(in, 1);
  h.data_name = get_text(in, 4, 16);
  h.pages_per_block = mdx_get_u16(in, 20);
  h.block_bytes = mdx_get_u16(in, 22);
  h.production = in[24];
  h.tags_in_use = mdx_get_u16(in, 28);
  h.page_count = mdx_get_u32(in, 32);
  h.first_free = mdx_get_u32(in, 36);
  h.blocks_free = mdx_get_u32(in, 40);
  h.updated = get_ymd(in, 44);
  if (h.pages_per_block != mdx_pages_per_block || h.block_bytes != mdx_block_bytes) return -1;
  if (in[26] != mdx_tag_entry_bytes || h.tags_in_use > mdx_tag_slots_usable) return -1;
  if (h.page_count < mdx_first_block_page || h.page_count % mdx_pages_per_block != 0) return -1;
  // A first_free of 0 means the free list is empty. Any other value must be a block page inside
  // the file.
  if (h.first_free >= h.page_count || (h.first_free != 0 && h.first_free < mdx_first_block_page)) return -1;
  return 0;
}

void mdx_encode_tag_entry(const mdx_tag_entry& e, std::span<uint8_t> out) {
  // Writes nothing when out is shorter than one entry.
  if (out.size() < mdx_tag_entry_bytes) return;
  std::fill(out.begin(), out.begin() + mdx_tag_entry_bytes, 0);
  mdx_put_u32(out, 0, e.header_page);
  // The name is cut to mdx_tag_name_max bytes inside an 11-byte field.
  put_text(out, 4, 11, e.name.substr(0, mdx_tag_name_max));
  out[15] = 0x10;
  out[16] = e.left;
  out[17] = e.right;
  out[18] = e.parent;
  out[19] = 0x02;
  out[20] = static_cast<uint8_t>(e.key_type);
}

int mdx_decode_tag_entry(std::span<const uint8_t> in, mdx_tag_entry& e) {
  if (in.size() < mdx_tag_entry_bytes) return -1;
  e.header_page = mdx_get_u32(in, 0);
  e.name = get_text(in, 4, 11);
  // The tree links are 1-based table indices, with 0 meaning none, as mdx_link_tag_tree sets them.
  e.left = in[16];
  e.right = in[17];
  e.parent = in[18];
  e.key_type = static_cast<char>(in[20]);
  if (e.name.empty() || e.name.size() > mdx_tag_name_max || e.header_page < mdx_first_block_page) return -1;
  return 0;
}

// Sets only the listed bytes, and the rest keep what the block held. The builder passes blocks
// that start zeroed.
void mdx_encode_tag_header(const mdx_tag_header& t, std::span<uint8_t, mdx_block_bytes> out) {
  mdx_put_u32(out, 0, t.root);
  mdx_put_u32(out, 4, t.pages);
  // Bit 0x10 is always set, 0x08 marks descending order and 0x40 marks unique. Unique is also
  // written at byte 23, and decoding accepts either place.
  out[8] = static_cast<uint8_t>(0x10 | (t.descending ? 0x08 : 0) | (t.unique ? 0x40 : 0));
  out[9] = static_cast<uint8_t>(t.key_type);
  mdx_put_u16(out, 12, t.key_len);
  mdx_put_u16(out, 14, t.max_keys);
  mdx_put_u16(out, 16, t.key_type == 'D' ? 1 : 0);
  mdx_put_u16(out, 18, t.item_len);
  out[20] = t.change_counter;
  out[23] = t.unique ? 0x40 : 0;
  // The field is mdx_expr_max + 1 bytes long and the text is cut to mdx_expr_max, so at least one
  // NUL always ends it.
  put_text(out, 24, mdx_expr_max + 1, t.expr.substr(0, mdx_expr_max));
  out[245] = 0;  // no FOR filter
  out[246] = t.has_keys ? 1 : 0;
}

int mdx_decode_tag_header(std::span<const uint8_t> in, mdx_tag_header& t) {
  if (in.size() < mdx_block_bytes) return -1;
  t.root = mdx_get_u32(in, 0);
  t.pages = mdx_get_u32(in, 4);
  t.descending = (in[8] & 0x08) != 0;
  t.unique = (in[8] & 0x40) != 0 || in[23] != 0;
  t.key_type = static_cast<char>(in[9]);
  t.key_len = mdx_get_u16(in, 12);
  t.max_keys = mdx_get_u16(in, 14);
  t.item_len = mdx_get_u16(in, 18);
  t.change_counter = in[20];
  t.expr = get_text(in, 24, mdx_expr_max + 1);
  t.has_keys = in[246] != 0;
  // Character keys up to mdx_char_key_max + 2 bytes are accepted here, which is wider than
  // mdx_build_file allows.
  if (!valid_key_type(t.key_type) || t.key_len == 0 || t.key_len > mdx_char_key_max + 2) return -1;
  if (t.key_type == 'N' && t.key_len != mdx_numeric_key_bytes) return -1;
  if (t.key_type == 'D' && t.key_len != mdx_date_key_bytes) return -1;
  // An item must hold the key plus a 4-byte record or page number, rounded to a multiple of 4.
  if (t.item_len < t.key_len + 4 || t.item_len % 4 != 0) return -1;
  // The 8-byte node header, max_keys items and the trailing 4-byte page number must fit in one
  // block. With item_len 16 and max_keys 30, 8 + 480 + 4 = 492 must not exceed mdx_block_bytes.
  if (t.max_keys == 0 || 8u + static_cast<uint32_t>(t.max_keys) * t.item_len + 4 > mdx_block_bytes) return -1;
  if (t.root < mdx_first_block_page) return -1;
  return 0;
}

// Builds an unbalanced search tree by inserting entries in table order under entry 0. Names are
// compared as mdx_tag_name_max NUL-padded bytes, so a shorter name sorts before a longer one with
// the same prefix. For names B, A, C, entry 0 gets left = 2 and right = 3, and both of those get
// parent = 1.
void mdx_link_tag_tree(std::span<mdx_tag_entry> entries) {
  for (auto& e : entries) e.left = e.right = e.parent = 0;
  for (size_t i = 1; i < entries.size(); ++i) {
    size_t at = 0;
    for (;;) {
      std::string a = entries[i].name, b = entries[at].name;
      a.resize(mdx_tag_name_max, '\0');
      b.resize(mdx_tag_name_max, '\0');
      bool lower = std::memcmp(a.data(), b.data(), mdx_tag_name_max) < 0;
      // A name that is not lower, equal ones included, goes to the right.
      uint8_t& child = lower ? entries[at].left : entries[at].right;
      if (child == 0) {
        // Links are stored 1-based in a byte, so 0 can mean no child.
        child = static_cast<uint8_t>(i + 1);
        entries[i].parent = static_cast<uint8_t>(at + 1);
        break;
      }
      at = child - 1u;
    }
  }
}
