// Little-endian reading and writing of bytes that come from or go to files and messages.
//
// le_reader is the one bounded reader of outside bytes: it never looks past the end of its
// bytes. A decoder reads it in one of two ways:
// - through its methods, each of which says whether its read succeeded; a read that fails leaves
//   the cursor where it was, so the decoder stops at the first false;
// - through the le_read_ functions, which give 0 (or nothing) for a read beyond the end and clear
//   ok, after which every read fails, so the decoder checks ok once at the end.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline uint16_t le_get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le_get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct le_reader {
  std::span<const uint8_t> data;
  size_t pos = 0;  // offset of the next unread byte
  bool ok = true;  // cleared by an le_read_ function that found too few bytes

  le_reader() = default;
  le_reader(std::span<const uint8_t> bytes, size_t from = 0) : data(bytes), pos(from) {}
  le_reader(const void* bytes, size_t length, size_t from = 0)
      : data(static_cast<const uint8_t*>(bytes), length), pos(from) {}

  size_t left() const { return pos < data.size() ? data.size() - pos : 0; }
  // The next unread byte; the end when none is left.
  const uint8_t* here() const { return data.data() + (pos < data.size() ? pos : data.size()); }

  // The next n bytes, with the cursor moved past them; nullptr, the cursor unmoved, when fewer
  // are left.
  const uint8_t* take(size_t n) {
    if (left() < n) return nullptr;
    const uint8_t* p = here();
    pos += n;
    return p;
  }

  bool skip(size_t n) { return take(n) != nullptr; }
  bool u8(uint8_t& v) {
    const uint8_t* p = take(1);
    if (p) v = p[0];
    return p != nullptr;
  }
  bool u16(uint16_t& v) {
    const uint8_t* p = take(2);
    if (p) v = le_get_u16(p);
    return p != nullptr;
  }
  bool u32(uint32_t& v) {
    const uint8_t* p = take(4);
    if (p) v = le_get_u32(p);
    return p != nullptr;
  }
  bool bytes(void* out, size_t n) {
    const uint8_t* p = take(n);
    if (p && n) std::memcpy(out, p, n);
    return p != nullptr;
  }
  // A NUL-terminated text that ends inside the bytes; the cursor moves past its NUL. The view
  // excludes the NUL.
  bool text(std::string_view& v) {
    const void* nul = left() ? std::memchr(here(), 0, left()) : nullptr;
    if (!nul) return false;
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - here());
    v = std::string_view(reinterpret_cast<const char*>(here()), n);
    pos += n + 1;
    return true;
  }
  // The same text as a string: skip_blanks passes over its leading white space, and at most keep
  // characters are kept.
  bool text(std::string& v, bool skip_blanks, size_t keep = std::string::npos) {
    std::string_view t;
    if (!text(t)) return false;
    if (skip_blanks)
      while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    v.assign(t.substr(0, keep));
    return true;
  }
};

inline bool le_take(le_reader& r, size_t n, const uint8_t** at) {
  const uint8_t* p = r.ok ? r.take(n) : nullptr;
  if (!p) {
    r.ok = false;
    return false;
  }
  *at = p;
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
