// The text-buffer table.
#include "lib/text_buffers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/os/os.h"

namespace {

struct textbuf_slot {
  std::unique_ptr<char[]> text;
  uint32_t capacity = 0;
  uint32_t length = 0;
};

// The process's text buffers by slot number.
struct textbuf_table {
  std::vector<textbuf_slot> slots;
};
textbuf_table g_textbufs;

constexpr uint64_t block = 1024;

uint64_t blocks_for(uint64_t n) { return (n + block - 1) / block; }

// A block is wiped before it is given up: a request's body (an OPEN's password) may lie in it.
void textbuf_wipe(textbuf_slot& s) { os_wipe(s.text.get(), s.capacity); }

void textbuf_clear(textbuf_slot& s) {
  textbuf_wipe(s);
  s.text.reset();
  s.capacity = 0;
  s.length = 0;
}

// Gives the slot a zero-filled block of size capacity, or leaves it empty when that fails or does
// not fit the 32-bit capacity.
bool textbuf_take_block(textbuf_slot& s, uint64_t capacity, bool keep_content) {
  if (capacity > UINT32_MAX) {
    textbuf_clear(s);
    return false;
  }
  std::unique_ptr<char[]> fresh(new (std::nothrow) char[capacity]());
  if (!fresh) {
    textbuf_clear(s);
    return false;
  }
  // The whole old block is kept, not only its length: a caller may have written past the length
  // before syncing it.
  if (keep_content && s.text) std::memcpy(fresh.get(), s.text.get(), std::min<uint64_t>(s.capacity, capacity));
  textbuf_wipe(s);
  s.text = std::move(fresh);
  s.capacity = static_cast<uint32_t>(capacity);
  return true;
}

// A fresh block one whole block larger than n needs; the old text is dropped, the length kept.
bool textbuf_alloc(textbuf_slot& s, uint64_t n) {
  return textbuf_take_block(s, (blocks_for(n) + 1) * block, false);
}

// A larger block of exactly the blocks n needs, keeping the content.
bool textbuf_grow(textbuf_slot& s, uint64_t n) {
  return textbuf_take_block(s, blocks_for(n) * block, true);
}

// The slot record, growing the table to slot + 5 slots when the slot is beyond it; null for a slot
// number outside 0..textbuf_max_slot or when the table cannot be enlarged.
textbuf_slot* textbuf_ensure_slots(int slot) {
  if (slot < 0 || slot > textbuf_max_slot) return nullptr;
  if (static_cast<size_t>(slot) >= g_textbufs.slots.size()) {
    try {
      g_textbufs.slots.resize(static_cast<size_t>(slot) + 5);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return &g_textbufs.slots[static_cast<size_t>(slot)];
}

textbuf_slot* textbuf_find(int slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= g_textbufs.slots.size()) return nullptr;
  return &g_textbufs.slots[static_cast<size_t>(slot)];
}

}  // namespace

char* textbuf_reset(int slot, uint32_t n) {
  textbuf_slot* s = textbuf_ensure_slots(slot);
  if (s == nullptr) return nullptr;
  if (n > s->capacity && !textbuf_alloc(*s, n)) return nullptr;
  if (s->text) {
    s->text[0] = '\0';
    s->length = 0;
  }
  return s->text.get();
}

char* textbuf_append(int slot, const char* text) {
  textbuf_slot* s = textbuf_ensure_slots(slot);
  if (s == nullptr) return nullptr;
  if (!s->text && !textbuf_alloc(*s, block)) return nullptr;
  if (text == nullptr) {
    s->text[0] = '\0';
    s->length = 1;
    return s->text.get();
  }
  if (s->length == 0) s->length = 1;
  size_t add = std::strlen(text);
  uint64_t new_length = add + uint64_t{s->length};
  // The text goes to the string end of the slot's text. That end agrees with the length when
  // callers keep them in step; the block is sized for whichever is further, so a length out of step
  // never makes the copy run past the block.
  size_t end = strnlen(s->text.get(), s->capacity);
  uint64_t needed = std::max<uint64_t>(new_length + 1, uint64_t{end} + add + 1);
  if ((new_length >= s->capacity || needed > s->capacity) && !textbuf_grow(*s, needed)) return nullptr;
  std::memcpy(s->text.get() + end, text, add + 1);
  s->length = static_cast<uint32_t>(new_length);
  return s->text.get();
}

char* textbuf_append_bytes(int slot, const void* bytes, uint32_t count) {
  textbuf_slot* s = textbuf_ensure_slots(slot);
  if (s == nullptr) return nullptr;
  uint32_t old_length = s->length;
  uint64_t new_length = uint64_t{old_length} + count;
  if (!s->text && !textbuf_alloc(*s, new_length)) return nullptr;
  if (new_length > s->capacity && !textbuf_grow(*s, new_length)) return nullptr;
  char* at = s->text.get() + old_length;
  if (count > 0) std::memcpy(at, bytes, count);
  s->length = static_cast<uint32_t>(new_length);
  return at;
}

char* textbuf_text(int slot) {
  textbuf_slot* s = textbuf_find(slot);
  return s != nullptr ? s->text.get() : nullptr;
}

uint32_t textbuf_length(int slot) {
  textbuf_slot* s = textbuf_find(slot);
  return s != nullptr ? s->length : 0;
}

uint32_t textbuf_capacity(int slot) {
  textbuf_slot* s = textbuf_find(slot);
  return s != nullptr ? s->capacity : 0;
}

void textbuf_sync_length(int slot) {
  textbuf_slot* s = textbuf_find(slot);
  if (s != nullptr && s->text) {
    s->length = static_cast<uint32_t>(strnlen(s->text.get(), s->capacity) + 1);
  }
}

void textbuf_set_length(int slot, uint32_t length) {
  textbuf_slot* s = textbuf_find(slot);
  if (s != nullptr) s->length = length;
}

void textbuf_free_all() {
  for (textbuf_slot& s : g_textbufs.slots) textbuf_wipe(s);
  g_textbufs.slots.clear();
  g_textbufs.slots.shrink_to_fit();
}

int textbuf_slot_count() { return static_cast<int>(g_textbufs.slots.size()); }
