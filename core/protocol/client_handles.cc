// The handle table: slots handed out in order of first use, freed slots reused only once the
// capacity is reached, growth by 500 slots.
#include "core/protocol/client_handles.h"

#include <new>
#include <random>
#include <vector>

namespace {

struct handle_slot_entry {
  void* record = nullptr;
  uint16_t salt = 0;  // the low half of the handle given out for it
};

struct handle_table {
  std::vector<handle_slot_entry> slots;  // capacity = size
  uint32_t used = 0;         // slots at or above were never filled
  uint32_t lowest_free = 0;  // the lowest slot that may be free
  // Every handle gets a salt of its own from the system's random source, never 0, so that neither
  // a handle of another run nor a guessed one names a live record by chance.
  std::random_device salt_source;
  std::uniform_int_distribution<uint32_t> salts{1, 0xFFFF};
};

handle_table& table() {
  static handle_table t;
  return t;
}

uint16_t draw_salt() {
  handle_table& t = table();
  return static_cast<uint16_t>(t.salts(t.salt_source));
}

}  // namespace

int handle_table_grow(uint32_t n) {
  handle_table& t = table();
  if (t.slots.size() + n > HANDLE_TABLE_MAX) return -1;
  try {
    t.slots.resize(t.slots.size() + n);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

void handle_table_free() {
  handle_table& t = table();
  t.slots.clear();
  t.slots.shrink_to_fit();
  t.used = 0;
  t.lowest_free = 0;
}

int handle_next_slot() {
  const handle_table& t = table();
  if (t.used < t.slots.size()) return static_cast<int>(t.used);
  for (uint32_t i = t.lowest_free; i < t.used; ++i)
    if (!t.slots[i].record) return static_cast<int>(i);
  return static_cast<int>(t.used);
}

client_handle handle_alloc(void* record) {
  handle_table& t = table();
  uint32_t slot;
  if (t.used < t.slots.size()) {
    slot = t.used++;
  } else {
    slot = t.used;
    for (uint32_t i = t.lowest_free; i < t.used; ++i)
      if (!t.slots[i].record) {
        slot = i;
        break;
      }
    if (slot == t.used) {
      if (handle_table_grow(HANDLE_TABLE_STEP) != 0) return 0;
      ++t.used;
    } else {
      t.lowest_free = slot + 1;
      while (t.lowest_free < t.used && t.slots[t.lowest_free].record) ++t.lowest_free;
    }
  }
  t.slots[slot] = {record, draw_salt()};
  return (slot << 16) | t.slots[slot].salt;
}

void handle_release(client_handle handle) {
  handle_table& t = table();
  uint32_t slot = handle >> 16;
  if (slot >= t.used || !t.slots[slot].record || (handle & 0xFFFF) != t.slots[slot].salt) return;
  t.slots[slot] = {};
  if (slot < t.lowest_free) t.lowest_free = slot;
}

void handle_release_record(const void* record) {
  handle_table& t = table();
  if (!record) return;
  for (uint32_t i = 0; i < t.used; ++i)
    if (t.slots[i].record == record) {
      t.slots[i] = {};
      if (i < t.lowest_free) t.lowest_free = i;
    }
}

void* handle_lookup(client_handle handle, const char** error_key) {
  const handle_table& t = table();
  uint32_t slot = handle >> 16;
  if (t.used == 0) {
    *error_key = "ERR_HISTORIAN_RESTARTED";
    return nullptr;
  }
  if (slot >= t.used || !t.slots[slot].record) {
    *error_key = "ERR_CORRUPT_HANDLE";
    return nullptr;
  }
  // A live slot with another salt: most likely a handle of an earlier run.
  if ((handle & 0xFFFF) != t.slots[slot].salt) {
    *error_key = "ERR_HISTORIAN_RESTARTED";
    return nullptr;
  }
  return t.slots[slot].record;
}
