// Bounded little-endian reading and writing of request and reply bodies: every byte that comes
// from outside is read through an le_reader (lib/byte_order.h), which never reads past the end of
// the body, and every reply is written through a wire_writer, which never writes past the end of
// its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lib/byte_order.h"

// A cursor over a reply buffer. A write that does not fit writes nothing and sets failed; once
// failed, every later write is refused as well, so a caller may check once at the end.
struct wire_writer {
  uint8_t* pos = nullptr;
  uint8_t* end = nullptr;
  bool failed = false;

  wire_writer() = default;
  wire_writer(void* data, size_t capacity)
      : pos(static_cast<uint8_t*>(data)), end(static_cast<uint8_t*>(data) + capacity) {}

  size_t left() const { return static_cast<size_t>(end - pos); }

  // Room for n bytes at the cursor, which moves past them; nullptr when they do not fit.
  uint8_t* reserve(size_t n) {
    if (failed || left() < n) {
      failed = true;
      return nullptr;
    }
    uint8_t* p = pos;
    pos += n;
    return p;
  }
  bool u8(uint8_t v) {
    uint8_t* p = reserve(1);
    if (p) p[0] = v;
    return p != nullptr;
  }
  bool u16(uint16_t v) {
    uint8_t* p = reserve(2);
    if (p) {
      p[0] = uint8_t(v);
      p[1] = uint8_t(v >> 8);
    }
    return p != nullptr;
  }
  bool u32(uint32_t v) {
    uint8_t* p = reserve(4);
    if (p) {
      for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    }
    return p != nullptr;
  }
  bool bytes(const void* data, size_t n) {
    uint8_t* p = reserve(n);
    if (p && n) std::memcpy(p, data, n);
    return p != nullptr;
  }
  // The text and its NUL.
  bool text(std::string_view v) {
    uint8_t* p = reserve(v.size() + 1);
    if (p) {
      if (!v.empty()) std::memcpy(p, v.data(), v.size());
      p[v.size()] = 0;
    }
    return p != nullptr;
  }
};
