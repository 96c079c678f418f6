// Tag handles: reading, writing and converting between a kernel tag and a local variable.
#include "lib/tag_handle.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "lib/byte_order.h"
#include "platform/os/os.h"

namespace {

// Message texts read for a number are taken up to this length.
constexpr size_t number_text_max = 255;

// A kernel type counts only when it lies in the range VK_DIGITAL..VK_LONG; usable_type turns any
// other type into -1.
bool known_type(int type) { return type >= VK_DIGITAL && type <= VK_LONG; }

// Truncation toward zero into 64 bits without undefined behaviour for values out of range;
// a 16- or 32-bit result then keeps the low bits.
int64_t truncate(double d) {
  // NaN compares false with both bounds, so it is mapped to 0 before the clamps are tested.
  if (std::isnan(d)) return 0;
  if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}
// Keeps the low 16 bits. For example, truncate(70000.7) is 70000, which is 0x11170 and becomes
// 0x1170, that is 4464.
int16_t low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Only the leading number counts, and a null text reads as 0: "12.5 kg" gives 12.5 and "abc" gives
// 0.
double text_to_double(const char* text) { return text ? std::strtod(text, nullptr) : 0.0; }
int64_t text_to_integer(const char* text) { return text ? std::strtoll(text, nullptr, 10) : 0; }

// "%.8g" of a number, the text form of every numeric tag.
void number_text(double d, char* out, size_t size) {
  // A size of 0 writes nothing. Eight significant digits are kept, so 1234567.891 becomes
  // "1234567.9".
  if (size > 0) std::snprintf(out, size, "%.8g", d);
}

// Copies at most size - 1 characters and always ends with a NUL.
void bounded_copy(char* out, size_t size, const char* text, size_t length) {
  if (size == 0) return;
  // n is the smaller of length and size - 1, so a length of 10 into a size of 4 copies 3
  // characters and then the NUL.
  const size_t n = length < size - 1 ? length : size - 1;
  if (n > 0) std::memcpy(out, text, n);
  out[n] = 0;
}

// A kernel value record as a number, by its type.
double value_to_double(const vk_value& v, int type) {
  switch (type) {
    case VK_DIGITAL:
    case VK_ANALOG: return v.i16;
    case VK_FLOAT: return v.f64;
    // The kernel's text comes as a pointer and a length. It is copied into a NUL-terminated
    // buffer, cut at 255 characters, before strtod reads it, and a null text reads as 0.
    case VK_MESSAGE: {
      char text[number_text_max + 1];
      bounded_copy(text, sizeof text, v.text ? v.text : "", v.text ? v.length : 0);
      return text_to_double(text);
    }
    case VK_LONG: return v.i32;
  }
  return 0;
}

int query_type(vk_ref ref) {
  int16_t type = -1;
  // Asks the kernel for the type of one tag; any non-zero result becomes -1.
  if (vk_tag_types(&ref, 1, &type) != 0) return -1;
  return type;
}

// Reads a message tag's text into out (size bytes, NUL-terminated).
int read_message(int16_t task, vk_ref ref, char* out, size_t size) {
  vk_value v;
  v.type = VK_MESSAGE;
  v.text = out;
  // The kernel may fill at most one character less than size, so the NUL still fits, and never
  // more than 0xFFFF. Every caller here passes a size of at least 2.
  v.capacity = static_cast<uint16_t>(size - 1 > 0xFFFF ? 0xFFFF : size - 1);
  if (vk_read(task, &ref, 1, &v) != 0) {
    out[0] = 0;
    return -1;
  }
  // The terminator goes at the smaller of the reported length and the capacity, so it stays inside
  // out.
  const size_t n = v.length < v.capacity ? v.length : v.capacity;
  out[n] = 0;
  return 0;
}

vk_value text_record(const char* text) {
  vk_value v = vk_text_value(text ? text : "");
  const size_t n = text ? std::strlen(text) : 0;
  // Lengths above 0xFFFF are clamped. The capacity is at least tag_refresh_text_max, or the length
  // when that is longer: a 5-character text gets 80 and a 100-character text gets 100.
  v.length = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
  v.capacity = v.length < tag_refresh_text_max ? static_cast<uint16_t>(tag_refresh_text_max) : v.length;
  return v;
}

int write_value(int16_t task, const tag_handle* h, const vk_value& v, int flags) {
  // With TAG_WRITE_LOCKED the write runs between vk_lock and vk_unlock, and the change is
  // announced before unlocking. TAG_WRITE_QUIET selects vk_write_quiet, and the two flags can be
  // combined.
  const bool locked = (flags & TAG_WRITE_LOCKED) != 0;
  if (locked) vk_lock(task);
  int rc = (flags & TAG_WRITE_QUIET) ? vk_write_quiet(task, &h->ref, 1, &v) : vk_write(task, &h->ref, 1, &v);
  if (locked) {
    vk_announce(task, &h->ref, 1);
    vk_unlock(task);
  }
  return rc;
}

// The kernel type of a bound handle's tag when it can be read or written through a handle.
int usable_type(const tag_handle* h) {
  // Null handles, unbound handles and tags of a type outside the known range all give -1, which
  // every reader and writer below treats as failure.
  if (!tag_is_bound(h)) return -1;
  const int type = query_type(h->ref);
  return known_type(type) ? type : -1;
}

}  // namespace

void tag_handle_init(tag_handle* h, void* local, int16_t local_type, int16_t local_size) {
  if (h == nullptr) return;
  // A first half of 0xFFFF marks the handle unbound for tag_is_bound; a negative local size is
  // stored as 0.
  h->ref = vk_ref{0xFFFF, 0xFFFE};
  h->local = local;
  h->local_type = local_type;
  h->local_size = local_size < 0 ? 0 : local_size;
}

// Only the first half of the reference is tested.
bool tag_is_bound(const tag_handle* h) { return h != nullptr && h->ref.type != 0xFFFF; }

int tag_bind_text(int16_t task, tag_handle* h, const uint8_t* record, const char* default_text) {
  if (h == nullptr) return -1;
  // The reference is read little-endian from the first four bytes of the record. When the refresh
  // that follows fails, the local value takes default_text.
  h->ref = record ? vk_ref_unpack(le_get_u32(record)) : VK_NO_REF;
  const int rc = tag_refresh(task, h);
  if (rc != 0) tag_set_local_text(h, default_text);
  return rc;
}

int tag_bind_number(int16_t task, tag_handle* h, const vk_ref* ref, double default_number) {
  if (h == nullptr) return -1;
  // Works like tag_bind_text, but takes the reference directly and uses a numeric default.
  h->ref = ref ? *ref : VK_NO_REF;
  const int rc = tag_refresh(task, h);
  if (rc != 0) tag_set_local_double(h, default_number);
  return rc;
}

int tag_refresh(int16_t task, tag_handle* h) {
  const int type = usable_type(h);
  if (type < 0) return -1;
  // Message tags are read as text of at most tag_refresh_text_max characters into a stack buffer.
  // Other types are read as a number and converted to the local type by tag_set_local_double.
  if (type == VK_MESSAGE) {
    char text[tag_refresh_text_max + 1];
    const int rc = tag_read_text(task, h, text, sizeof text);
    if (rc == 0) tag_set_local_text(h, text);
    os_wipe(text, sizeof text);  // a login's tags: the text may be a password
    return rc == 0 ? 0 : -1;
  }
  double d = 0;
  // Only a successful read is stored; on failure the local value stays untouched.
  if (tag_read_double(task, h, &d) != 0) return -1;
  tag_set_local_double(h, d);
  return 0;
}

int tag_type(const tag_handle* h) { return h ? query_type(h->ref) : -1; }

int tag_read_double(int16_t task, const tag_handle* h, double* out) {
  // out is zeroed first, so every failure path leaves 0 in it.
  if (out) *out = 0;
  const int type = usable_type(h);
  if (type < 0 || out == nullptr) return -1;
  // A message tag's text is parsed as a number: "42abc" reads as 42, and a text with no number
  // reads as 0 with a result of 0.
  if (type == VK_MESSAGE) {
    char text[number_text_max + 1];
    if (read_message(task, h->ref, text, sizeof text) != 0) return -1;
    *out = text_to_double(text);
    return 0;
  }
  vk_value v;
  // The field is chosen by the type from usable_type, not by anything the read puts in v.
  if (vk_read(task, &h->ref, 1, &v) != 0) return -1;
  *out = value_to_double(v, type);
  return 0;
}

int tag_read_text(int16_t task, const tag_handle* h, char* buffer, size_t size) {
  // Every failure leaves an empty string; a size of 1 returns 0 with only the NUL.
  if (buffer && size > 0) buffer[0] = 0;
  const int type = usable_type(h);
  if (type < 0 || buffer == nullptr) return -1;
  if (size <= 1) return 0;
  if (type == VK_MESSAGE) return read_message(task, h->ref, buffer, size);
  double d = 0;
  if (tag_read_double(task, h, &d) != 0) return -1;
  // Numeric tags are written in "%.8g" form, cut to size - 1 characters.
  number_text(d, buffer, size);
  return 0;
}

int tag_read_raw(int16_t task, vk_ref ref, vk_value* value) {
  // A reference whose first half is 0xFFFF is refused without calling the kernel, and any kernel
  // error becomes -1.
  if (value == nullptr || ref.type == 0xFFFF) return -1;
  return vk_read(task, &ref, 1, value) == 0 ? 0 : -1;
}

int tag_get_double(int16_t task, const tag_handle* h, int source, double* out) {
  if (out) *out = 0;
  if (h == nullptr || out == nullptr) return -1;
  // TAG_EITHER becomes the kernel for a bound handle and the local variable otherwise. Any source
  // other than TAG_KERNEL and TAG_LOCAL gives -1.
  if (source == TAG_EITHER) source = tag_is_bound(h) ? TAG_KERNEL : TAG_LOCAL;
  if (source == TAG_KERNEL) return tag_read_double(task, h, out);
  if (source != TAG_LOCAL) return -1;
  vk_value v;
  // A local message is parsed from its own text, cut at 255 characters.
  tag_local_value(h, &v);
  *out = value_to_double(v, h->local_type);
  return 0;
}

int tag_get_text(int16_t task, const tag_handle* h, int source, char* buffer, size_t size) {
  // The whole buffer is zeroed, not only its first byte, so it reads as empty after any failure.
  if (buffer && size > 0) std::memset(buffer, 0, size);
  if (h == nullptr || buffer == nullptr || size == 0) return -1;
  if (source == TAG_EITHER) source = tag_is_bound(h) ? TAG_KERNEL : TAG_LOCAL;
  if (source == TAG_KERNEL) return tag_read_text(task, h, buffer, size);
  if (source != TAG_LOCAL) return -1;
  vk_value v;
  tag_local_value(h, &v);
  // A local text is copied up to its strnlen length and cut to size - 1; a number gets the same
  // "%.8g" form as a kernel read.
  if (h->local_type == VK_MESSAGE)
    bounded_copy(buffer, size, v.text ? v.text : "", v.length);
  else
    number_text(value_to_double(v, h->local_type), buffer, size);
  return 0;
}

int tag_write_double(int16_t task, const tag_handle* h, double value, int flags) {
  const int type = usable_type(h);
  if (type < 0) return -1;
  vk_value v;
  v.type = static_cast<int16_t>(type);
  char text[64];
  switch (type) {
    case VK_DIGITAL:
    // Analog and digital tags take the low 16 bits of the truncated value, so 70000.7 is written
    // as 4464. Long tags keep the low 32 bits.
    case VK_ANALOG: v.i16 = low16(truncate(value)); break;
    case VK_FLOAT: v.f64 = value; break;
    // A message tag gets the "%.8g" text. v then points into the stack buffer, which lives until
    // write_value returns.
    case VK_MESSAGE:
      number_text(value, text, sizeof text);
      v = text_record(text);
      break;
    case VK_LONG: v.i32 = low32(truncate(value)); break;
  }
  return write_value(task, h, v, flags);
}

int tag_write_text(int16_t task, const tag_handle* h, const char* text, int flags) {
  const int type = usable_type(h);
  if (type < 0) return -1;
  vk_value v;
  v.type = static_cast<int16_t>(type);
  switch (type) {
    // Digital tags are parsed with strtod, while analog and long tags use strtoll. So "1e3" writes
    // 1000 to a digital tag but 1 to an analog one.
    case VK_DIGITAL: v.i16 = low16(truncate(text_to_double(text))); break;
    case VK_ANALOG: v.i16 = low16(text_to_integer(text)); break;
    case VK_FLOAT: v.f64 = text_to_double(text); break;
    case VK_MESSAGE: v = text_record(text); break;
    case VK_LONG: v.i32 = low32(text_to_integer(text)); break;
  }
  return write_value(task, h, v, flags);
}

int tag_put_double(int16_t task, tag_handle* h, double value, int target, int flags) {
  int rc = 0;
  // The result comes only from the kernel write. With TAG_EITHER the local variable is set even
  // when that write fails, TAG_LOCAL alone returns 0, and an unknown target does nothing and
  // returns 0.
  if (target == TAG_KERNEL || target == TAG_EITHER) rc = tag_write_double(task, h, value, flags);
  if (target == TAG_LOCAL || target == TAG_EITHER) tag_set_local_double(h, value);
  return rc;
}

int tag_put_text(int16_t task, tag_handle* h, const char* text, int target, int flags) {
  int rc = 0;
  // Uses the same split between targets and the same result as tag_put_double.
  if (target == TAG_KERNEL || target == TAG_EITHER) rc = tag_write_text(task, h, text, flags);
  if (target == TAG_LOCAL || target == TAG_EITHER) tag_set_local_text(h, text);
  return rc;
}

void tag_set_local_double(tag_handle* h, double value) {
  if (h == nullptr || h->local == nullptr) return;
  switch (h->local_type) {
    case VK_DIGITAL:
    case VK_ANALOG: *static_cast<int16_t*>(h->local) = low16(truncate(value)); break;
    case VK_FLOAT: *static_cast<double*>(h->local) = value; break;
    // With a local_size of 10, the value 3.5 is stored as "3.500000" plus two blanks, with the NUL
    // at index 10.
    case VK_MESSAGE:
      // Left-aligned and blank-padded to the local size; a longer number is cut there.
      std::snprintf(static_cast<char*>(h->local), static_cast<size_t>(h->local_size) + 1, "%-*f",
                    static_cast<int>(h->local_size), value);
      break;
    case VK_LONG: *static_cast<int32_t*>(h->local) = low32(truncate(value)); break;
  }
}

void tag_set_local_text(tag_handle* h, const char* text) {
  if (h == nullptr || h->local == nullptr) return;
  if (h->local_type == VK_MESSAGE) {
    char* out = static_cast<char*>(h->local);
    const size_t size = static_cast<size_t>(h->local_size);
    // All size + 1 bytes are cleared first, so the text stays NUL-terminated even when strncpy
    // fills all size characters. A null text leaves the buffer empty.
    std::memset(out, 0, size + 1);
    if (text) std::strncpy(out, text, size);
    return;
  }
  // Other local types take the text's leading number, so "12.5 kg" gives 12.5.
  tag_set_local_double(h, text_to_double(text));
}

void tag_local_value(const tag_handle* h, vk_value* out) {
  if (out == nullptr) return;
  *out = vk_value{};
  if (h == nullptr) return;
  out->type = h->local_type;
  // Without a local variable the record stays zero, and a message record gets an empty text, so
  // its text pointer is never null.
  if (h->local == nullptr) {
    if (h->local_type == VK_MESSAGE) out->text = const_cast<char*>("");
    return;
  }
  switch (h->local_type) {
    case VK_DIGITAL:
    case VK_ANALOG: out->i16 = *static_cast<const int16_t*>(h->local); break;
    case VK_FLOAT: out->f64 = *static_cast<const double*>(h->local); break;
    case VK_MESSAGE: {
      char* text = static_cast<char*>(h->local);
      out->text = text;
      // strnlen stops at local_size, so a buffer with no NUL among those characters gives a length
      // of local_size.
      out->length = static_cast<uint16_t>(strnlen(text, static_cast<size_t>(h->local_size)));
      out->capacity = static_cast<uint16_t>(h->local_size);
      break;
    }
    case VK_LONG: out->i32 = *static_cast<const int32_t*>(h->local); break;
  }
}

void tag_mailbox_drain(int16_t task, const tag_handle* h) {
  if (h == nullptr) return;
  // Wake-ups are held while draining, and the option's result is taken as the earlier setting.
  const int held_before = vk_set_option(task, VK_OPT_HOLD_WAKES, 1);
  vk_discard_info info{};
  while (vk_mbx_discard(task, task, h->ref, &info) == 0) info = vk_discard_info{};
  // The hold is lifted only when it was off before, so a caller that already held wake-ups keeps
  // them held.
  if (held_before == 0) vk_set_option(task, VK_OPT_HOLD_WAKES, 0);
}
