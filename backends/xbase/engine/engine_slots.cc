// File slots: the files that open tables hold, bounded by the file budget, with the least
// recently used table evicted when a new one needs room, and the periodic close of tables that
// have held their files for more than 900 seconds.
#include "backends/xbase/engine/engine_slots.h"

#include <algorithm>

#include "backends/xbase/engine/engine_clock.h"
#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/engine/engine_settings.h"

namespace {

struct file_slot {
  open_table* table = nullptr;
  int64_t last_use = 0;
  int64_t taken = 0;
  int files = -1;  // -1: free
};

struct slot_table {
  bool made = false;
  std::vector<file_slot> slots;
  int available = 0;
  int last_taken = -1;
};

slot_table slots;

struct periodic_close {
  bool on = false;
  int64_t last_check = -1;  // -1: no check since it was switched
};
periodic_close periodic;

void make_slots() {
  if (slots.made) return;
  const int budget = std::clamp(engine_config().file_budget, 40, 200);
  slots.slots.assign(size_t(budget), file_slot{});
  slots.available = budget;
  slots.last_taken = -1;
  slots.made = true;
}

int take_free_slot(int files) {
  for (size_t i = 0; i < slots.slots.size(); ++i) {
    if (slots.slots[i].files != -1) continue;
    slots.slots[i] = file_slot{nullptr, 0, 0, files};
    slots.available -= files;
    slots.last_taken = int(i);
    return int(i);
  }
  return -1;
}

}  // namespace

void engine_periodic_close(bool on) { periodic = periodic_close{on, -1}; }

void engine_periodic_close_check() {
  if (!periodic.on) return;
  const int64_t now = utc_seconds_now();
  if (periodic.last_check < 0) {
    periodic.last_check = now;
  } else if (now - periodic.last_check > 900) {
    close_stale_tables(now);
    periodic.last_check = now;
  }
}

int alloc_file_slot(db_context* caller, int files) {
  make_slots();
  while (slots.available < files) {
    int victim = -1;
    for (size_t i = 0; i < slots.slots.size(); ++i) {
      const file_slot& s = slots.slots[i];
      if (s.files == -1 || !s.table || int(i) == slots.last_taken) continue;
      if (s.table->tagged(TABLE_TAG_SYSTEM)) continue;
      if (victim < 0 || s.last_use < slots.slots[size_t(victim)].last_use) victim = int(i);
    }
    if (victim < 0) return -1;
    close_table(caller, slots.slots[size_t(victim)].table, CLOSE_EVICTED);
    if (slots.slots[size_t(victim)].files != -1) return -1;  // the table would not let go
  }
  return take_free_slot(files);
}

void free_file_slot(int slot) {
  if (slot < 0 || size_t(slot) >= slots.slots.size()) return;
  file_slot& s = slots.slots[size_t(slot)];
  if (s.files == -1) return;
  slots.available += s.files;
  s = file_slot{};
}

void touch_file_slot(open_table* table, int slot) {
  if (slot < 0 || size_t(slot) >= slots.slots.size()) return;
  file_slot& s = slots.slots[size_t(slot)];
  if (s.files == -1 || (s.table && s.table != table)) return;
  const int64_t now = utc_seconds_now();
  s.last_use = now;
  if (!s.table) {
    s.table = table;
    s.taken = now;
    table->slot = slot;
  }
}

void close_stale_tables(int64_t now) {
  for (db_context* ctx : std::vector<db_context*>(database_contexts())) {
    for (open_table* t : std::vector<open_table*>(ctx->tables)) {
      if (t == ctx->system || t->slot < 0 || size_t(t->slot) >= slots.slots.size()) continue;
      if (now - slots.slots[size_t(t->slot)].taken > 900) close_table(nullptr, t, CLOSE_DEFINITION);
    }
  }
}

bool context_catalogue_only(const db_context* ctx) {
  if (!ctx->system) return false;
  const auto& t = ctx->tables;
  if (t.size() == 1) return t[0] == ctx->system;
  return t.size() == 2 && t[0] == ctx->serial && t[1] == ctx->system;
}

int file_slots_available() { return slots.made ? slots.available : engine_config().file_budget; }
int file_slot_count() { return int(slots.slots.size()); }
void file_slots_reset() { slots = slot_table{}; }
