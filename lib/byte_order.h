// Little-endian reading and writing of bytes that come from or go to files and messages.
// A reader never looks past the end of its bytes: a read beyond it gives 0 and clears ok, so a
// decoder checks ok once at the end instead of checking every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

struct le_reader {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
  bool ok = true;
};

inline bool le_take(le_reader& r, size_t n, const uint8_t** at) {
  if (!r.ok || n > r.bytes.size() || r.pos > r.bytes.size() - n) {
    r.ok = false;
    return false;
  }
  *at = r.bytes.data() + r.pos;
  r.pos += n;
  return true;
}

inline uint16_t le_read_u16(le_reader& r) {
  const uint8_t* p;
  if (!le_take(r, 2, &p)) return 0;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t le_read_u32(le_reader& r) {
  const uint8_t* p;
  if (!le_take(r, 4, &p)) return 0;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline int16_t le_read_i16(le_reader& r) { return static_cast<int16_t>(le_read_u16(r)); }
inline int32_t le_read_i32(le_reader& r) { return static_cast<int32_t>(le_read_u32(r)); }

// Copies n bytes into out (which holds at least n); all zero when they are not there.
inline void le_read_bytes(le_reader& r, void* out, size_t n) {
  const uint8_t* p;
  if (le_take(r, n, &p))
    std::memcpy(out, p, n);
  else
    std::memset(out, 0, n);
}

// A fixed-width text field: the characters before the first NUL, at most n of them.
inline std::string le_read_text(le_reader& r, size_t n) {
  const uint8_t* p;
  if (!le_take(r, n, &p)) return {};
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

inline void le_skip(le_reader& r, size_t n) {
  const uint8_t* p;
  le_take(r, n, &p);
}

inline uint16_t le_get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le_get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void le_set_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void le_set_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void le_put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void le_put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void le_put_bytes(std::vector<uint8_t>& out, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}
// A fixed-width text field, NUL-padded; a text of n characters or more fills it without a NUL.
inline void le_put_text(std::vector<uint8_t>& out, const std::string& s, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}
