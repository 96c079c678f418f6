// Typed values of tags in the segment: reading into and writing from a caller's value record, with
// message texts copied (never a caller's pointer kept) and every text offset and length checked.
#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/kernel/segment.h"

namespace vkseg {

int read_value(const segment& s, const tag_rec& t, vk_value* v) {
  v->type = t.type;
  switch (t.type) {
    case VK_DIGITAL:
    case VK_ANALOG: v->i16 = t.v16; return 0;
    case VK_FLOAT: v->f64 = t.f64; return 0;
    case VK_LONG: v->i32 = t.v32; return 0;
    case VK_MAILBOX: v->i32 = int32_t(t.count); return 0;
    case VK_MESSAGE: {
      const char* area = text_of(s, t);
      if (area == nullptr || t.text_len > t.capacity) return VK_E_DAMAGED;
      uint16_t n = t.text_len;
      if (v->text == nullptr) {  // the length alone was asked for
        v->length = n;
        return 0;
      }
      if (n > v->capacity) n = v->capacity;
      std::memcpy(v->text, area, n);
      if (n < v->capacity) v->text[n] = 0;
      v->length = n;
      return 0;
    }
  }
  return VK_E_DAMAGED;
}

int check_value(const tag_rec& t, const vk_value& v) {
  if (t.type == VK_MAILBOX) return VK_E_TYPE;
  if (t.type == VK_MESSAGE && v.length > 0 && v.text == nullptr) return VK_E_ARG;
  if (t.type < VK_DIGITAL || t.type > VK_MAILBOX) return VK_E_DAMAGED;
  return 0;
}

void write_value(const segment& s, tag_rec& t, const vk_value& v) {
  switch (t.type) {
    case VK_DIGITAL:
    case VK_ANALOG: t.v16 = v.i16; break;
    case VK_FLOAT: t.f64 = v.f64; break;
    case VK_LONG: t.v32 = v.i32; break;
    case VK_MESSAGE: {
      char* area = text_of(s, t);
      uint16_t n = v.length < t.capacity ? v.length : t.capacity;
      if (area != nullptr) {
        if (n > 0) std::memmove(area, v.text, n);
        t.text_len = n;
      }
      break;
    }
  }
}

}  // namespace vkseg
