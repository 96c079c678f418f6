// File slots: the files that open tables hold, bounded by the file budget, with each slot's
// times of taking and last use, which choose the table evicted for a new one and the tables of
// the periodic close.
#include "backends/xbase/engine/engine_slots.h"

#include <algorithm>
#include <vector>

#include "backends/xbase/engine/engine_clock.h"
#include "backends/xbase/engine/engine_settings.h"
#include "backends/xbase/engine/open_table.h"

namespace {

// files is the count charged against the budget, or -1 for a free slot. table stays null from
// take_file_slot until the first touch_file_slot sets it. taken and last_use are seconds from
// utc_seconds_now.
struct file_slot {
  open_table* table = nullptr;
  int64_t last_use = 0;
  int64_t taken = 0;
  int files = -1;  // -1: free
};

// available is the budget minus the files of every taken slot. last_taken is the slot taken most
// recently, and file_slot_victim skips it so a table just given room is not chosen at once.
struct slot_table {
  bool made = false;
  std::vector<file_slot> slots;
  int available = 0;
  int last_taken = -1;
};

slot_table slots;

// The table is built only once. A budget of 300 still gives 200 slots, and only file_slots_reset
// lets a changed budget take effect.
void make_slots() {
  if (slots.made) return;
  const int budget = std::clamp(engine_config().file_budget, 40, 200);
  slots.slots.assign(size_t(budget), file_slot{});
  slots.available = budget;
  slots.last_taken = -1;
  slots.made = true;
}

bool in_table(int slot) { return slot >= 0 && size_t(slot) < slots.slots.size(); }

}  // namespace

int file_slots_free() {
  make_slots();
  return slots.available;
}

// A linear scan for the smallest last_use among used, non-system slots. On a tie the lower index
// wins, because only a strictly older use replaces the victim.
int file_slot_victim() {
  int victim = -1;
  for (size_t i = 0; i < slots.slots.size(); ++i) {
    const file_slot& s = slots.slots[i];
    if (s.files == -1 || !s.table || int(i) == slots.last_taken) continue;
    if (s.table->tagged(TABLE_TAG_SYSTEM)) continue;
    if (victim < 0 || s.last_use < slots.slots[size_t(victim)].last_use) victim = int(i);
  }
  return victim;
}

open_table* file_slot_table(int slot) { return in_table(slot) ? slots.slots[size_t(slot)].table : nullptr; }

bool file_slot_taken(int slot) { return in_table(slot) && slots.slots[size_t(slot)].files != -1; }

// The first free slot wins. The files are subtracted from available without being compared with
// it.
int take_file_slot(int files) {
  for (size_t i = 0; i < slots.slots.size(); ++i) {
    if (slots.slots[i].files != -1) continue;
    slots.slots[i] = file_slot{nullptr, 0, 0, files};
    slots.available -= files;
    slots.last_taken = int(i);
    return int(i);
  }
  return -1;
}

bool file_slot_older_than(int slot, int64_t now, int64_t seconds) {
  return in_table(slot) && now - slots.slots[size_t(slot)].taken > seconds;
}

void free_file_slot(int slot) {
  if (!in_table(slot)) return;
  file_slot& s = slots.slots[size_t(slot)];
  if (s.files == -1) return;
  slots.available += s.files;
  s = file_slot{};
}

void touch_file_slot(open_table* table, int slot) {
  if (!in_table(slot)) return;
  file_slot& s = slots.slots[size_t(slot)];
  // A slot held by another table is left untouched, so a stale slot number cannot pass one table's
  // slot to another.
  if (s.files == -1 || (s.table && s.table != table)) return;
  const int64_t now = utc_seconds_now();
  s.last_use = now;
  if (!s.table) {
    s.table = table;
    s.taken = now;
    table->slot = slot;
  }
}

// Before the slot table exists, this returns the configured budget without the clamp.
int file_slots_available() { return slots.made ? slots.available : engine_config().file_budget; }
int file_slot_count() { return int(slots.slots.size()); }
void file_slots_reset() { slots = slot_table{}; }
