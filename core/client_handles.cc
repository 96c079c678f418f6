// The handle table: slots handed out in order of first use, freed slots reused only once the
// capacity is reached, growth by 500 slots.
#include "core/client_handles.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/kernel/kernel.h"

namespace {

// Holds the slots together with the salt that every handle carries in its low 16 bits.
struct handle_table {
  std::vector<void*> slots;  // capacity = size
  uint32_t used = 0;         // slots at or above were never filled
  uint32_t lowest_free = 0;  // the lowest slot that may be free
  uint16_t salt = 0;
};

handle_table& table() {
  static handle_table t;
  return t;
}

// Seeded from the clock's milliseconds. A value of 0 is drawn again, because salt 0 marks a table
// that was never grown and makes every lookup fail.
uint16_t draw_salt() {
  vk_time now;
  vk_clock(&now);
  std::srand(now.ms);
  for (;;) {
    uint16_t v = static_cast<uint16_t>(std::rand());
    if (v != 0) return v;
  }
}

}  // namespace

uint16_t handle_salt() { return table().salt; }

// A request that would pass HANDLE_TABLE_MAX fails with -1 and changes nothing. The salt is drawn
// only on the first growth and kept until handle_table_free, so handles issued before a free stop
// matching afterwards.
int handle_table_grow(uint32_t n) {
  handle_table& t = table();
  if (t.slots.size() + n > HANDLE_TABLE_MAX) return -1;
  try {
    t.slots.resize(t.slots.size() + n, nullptr);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (t.salt == 0) t.salt = draw_salt();
  return 0;
}

void handle_table_free() {
  handle_table& t = table();
  t.slots.clear();
  t.slots.shrink_to_fit();
  t.used = 0;
  t.lowest_free = 0;
  t.salt = 0;
}

// Makes the same choice handle_alloc would, without changing the table, so that a caller can learn
// the slot in advance.
int handle_next_slot() {
  const handle_table& t = table();
  if (t.used < t.slots.size()) return static_cast<int>(t.used);
  for (uint32_t i = t.lowest_free; i < t.used; ++i)
    if (!t.slots[i]) return static_cast<int>(i);
  return static_cast<int>(t.used);
}

// Slots never used come first. When all are used, the lowest free slot at or after lowest_free is
// taken, and the table grows only when none is free. The handle is the slot shifted up 16 bits
// with the salt below, so slot 5 with salt 0x1234 gives 0x00051234. It returns 0 when growth
// fails.
client_handle handle_alloc(void* record) {
  handle_table& t = table();
  uint32_t slot;
  if (t.used < t.slots.size()) {
    slot = t.used++;
  } else {
    slot = t.used;
    for (uint32_t i = t.lowest_free; i < t.used; ++i)
      if (!t.slots[i]) {
        slot = i;
        break;
      }
    if (slot == t.used) {
      if (handle_table_grow(HANDLE_TABLE_STEP) != 0) return 0;
      ++t.used;
    } else {
      // lowest_free moves past the taken slot and any filled slots after it, so the next search
      // starts at a slot that may be free.
      t.lowest_free = slot + 1;
      while (t.lowest_free < t.used && t.slots[t.lowest_free]) ++t.lowest_free;
    }
  }
  t.slots[slot] = record;
  return (slot << 16) | t.salt;
}

void handle_release(client_handle handle) {
  handle_table& t = table();
  uint32_t slot = handle >> 16;
  // A handle with the wrong salt, or with a slot that was never used, is ignored.
  if (t.salt == 0 || (handle & 0xFFFF) != t.salt || slot >= t.used) return;
  t.slots[slot] = nullptr;
  if (slot < t.lowest_free) t.lowest_free = slot;
}

void handle_release_record(const void* record) {
  handle_table& t = table();
  if (!record) return;
  // Every slot holding the record is cleared, since one record may have been given several
  // handles.
  for (uint32_t i = 0; i < t.used; ++i)
    if (t.slots[i] == record) {
      t.slots[i] = nullptr;
      if (i < t.lowest_free) t.lowest_free = i;
    }
}

void* handle_lookup(client_handle handle, const char** error_key) {
  const handle_table& t = table();
  // A salt mismatch means the table was freed or redrawn since the handle was issued
  // (ERR_HISTORIAN_RESTARTED). A right salt with an unused or empty slot gives ERR_CORRUPT_HANDLE.
  if (t.salt == 0 || (handle & 0xFFFF) != t.salt) {
    *error_key = "ERR_HISTORIAN_RESTARTED";
    return nullptr;
  }
  uint32_t slot = handle >> 16;
  if (slot >= t.used || !t.slots[slot]) {
    *error_key = "ERR_CORRUPT_HANDLE";
    return nullptr;
  }
  return t.slots[slot];
}
