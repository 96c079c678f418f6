// The kernel server's and the control tool's operations on the attached segment.
#include "platform/kernel/kernel_admin.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <sys/mman.h>

#include "platform/kernel/kernel_state.h"

using namespace vkseg;

namespace {

// Stops at room bytes, so a field filled to the brim without a NUL still yields its text.
std::string text(const char* s, size_t room) { return std::string(s, strnlen(s, room)); }

// Gives the zero-based slot index, not the task number (index + 1, as vk_admin_tasks reports it);
// -1 for a null or unknown name. Names compare over the whole field width.
int find_task(const segment& s, const char* name) {
  if (name == nullptr) return -1;
  for (uint32_t i = 0; i < s.hdr()->task_count; ++i)
    if (task_slot* t = task_at(s, i); t && strncmp(t->name, name, sizeof t->name) == 0) return int(i);
  return -1;
}

// With nothing current, it records VK_E_NO_KERNEL as the process's error so that the caller's -1
// can be explained.
segment* seg() {
  segment* s = current();
  if (s == nullptr) set_process_error(VK_E_NO_KERNEL);
  return s;
}

}  // namespace

int vk_server_create(const std::string& segment_name, const vk_config& config, std::string* error) {
  segment s;
  int rc = create_named(segment_name, config, &s, error);
  // The new segment becomes current only when creation succeeded; on failure the previous
  // attachment stays as it was.
  if (rc == 0) set_current(s);
  return rc;
}

// Returns 0 alike when nothing died, when nothing is attached and when the segment lock fails, so
// a caller cannot tell these apart.
int vk_server_sweep() {
  segment* s = attached();
  if (s == nullptr) return 0;
  guard g(*s);
  if (g.error() != 0) return 0;
  int dropped = 0;
  for (uint32_t i = 0; i < s->hdr()->task_count; ++i) {
    task_slot* t = task_at(*s, i);
    if (t != nullptr && t->state == TASK_REGISTERED && !process_alive(t->pid)) {
      drop_task(*s, i);
      ++dropped;
    }
  }
  return dropped;
}

void vk_server_stop() {
  segment* s = attached();
  if (s == nullptr) return;
  // Stopping is marked and every waiter woken while the mapping still exists, so waiters see the
  // stop before the server lets go.
  store(s->hdr()->state, uint32_t(STATE_STOPPING));
  wake_all(*s);
  // Copied first because set_current replaces *s, and the name is still needed for the unlink
  // after detaching.
  segment copy = *s;
  set_current(segment{});  // unmaps
  if (!copy.name.empty()) shm_unlink(copy.name.c_str());
}

// Admin calls find their tag like this; null when there is none.
static tag_rec* admin_tag(const segment& s, vk_ref ref) {
  int k = find_tag(s, ref);
  return k < 0 ? nullptr : tag_at(s, uint32_t(k));
}

int vk_admin_read(vk_ref ref, vk_value* value) {
  segment* s = seg();
  if (s == nullptr || value == nullptr) return -1;
  guard g(*s);
  if (g.error() != 0) return -1;
  tag_rec* t = admin_tag(*s, ref);
  return t != nullptr && read_value(*s, *t, value) == 0 ? 0 : -1;
}

int vk_admin_write(vk_ref ref, const vk_value& v) {
  segment* s = seg();
  if (s == nullptr) return -1;
  guard g(*s);
  if (g.error() != 0) return -1;
  tag_rec* t = admin_tag(*s, ref);
  // The value is checked against the tag before anything is written, so a refused write leaves the
  // tag unchanged and announces nothing.
  if (t == nullptr || check_value(*t, v) != 0) return -1;
  write_value(*s, *t, v);
  announce(*s, *t, nullptr);
  return 0;
}

int vk_admin_tasks(std::vector<vk_task_info>* tasks) {
  segment* s = seg();
  if (s == nullptr || tasks == nullptr) return -1;
  guard g(*s);
  if (g.error() != 0) return -1;
  tasks->clear();
  for (uint32_t i = 0; i < s->hdr()->task_count; ++i) {
    task_slot* t = task_at(*s, i);
    // A slot that cannot be read ends the call with -1, leaving the tasks gathered so far in the
    // vector.
    if (t == nullptr) return -1;
    vk_task_info k;
    k.number = int16_t(i + 1);
    k.name = text(t->name, sizeof t->name);
    k.registered = t->state == TASK_REGISTERED;
    k.pid = t->pid;
    k.stop = load(t->stop);
    k.description = text(t->description, sizeof t->description);
    tasks->push_back(k);
  }
  return 0;
}

int vk_admin_tags(std::vector<vk_tag_info>* tags) {
  segment* s = seg();
  if (s == nullptr || tags == nullptr) return -1;
  guard g(*s);
  if (g.error() != 0) return -1;
  tags->clear();
  for (uint32_t i = 0; i < s->hdr()->tag_count; ++i) {
    tag_rec* t = tag_at(*s, i);
    if (t == nullptr) return -1;
    vk_tag_info k;
    k.ref = vk_ref_unpack(t->ref);
    k.type = t->type;
    k.name = text(t->name, sizeof t->name);
    k.changes = t->changes;
    k.watchers = t->watchers;
    if (t->type == VK_MAILBOX) {
      k.count = int(t->count);
      k.depth = int(t->depth);
      // The owner is used directly as a slot index; a negative owner leaves the owner text empty.
      if (task_slot* o = t->owner >= 0 ? task_at(*s, uint32_t(t->owner)) : nullptr) k.owner = text(o->name, sizeof o->name);
    }
    tags->push_back(k);
  }
  return 0;
}

int vk_admin_stats(vk_stats* st) {
  segment* s = seg();
  if (s == nullptr || st == nullptr) return -1;
  guard g(*s);
  if (g.error() != 0) return -1;
  header* h = s->hdr();
  *st = vk_stats{};
  st->free_slots = h->free_slots;
  st->slot_count = h->slot_count;
  st->heap_size = h->heap_size;
  // Walks the blocks as the allocator does, from one to the next by size; a size below a head or
  // one running past the heap end ends with -1, which also keeps a zero size from looping forever.
  for (uint64_t off = 0; off < h->heap_size;) {
    auto* b = reinterpret_cast<block_head*>(s->base + h->heap_off + off);
    if (b->size < sizeof(block_head) || off + b->size > h->heap_size) return -1;
    if (b->state == BLOCK_FREE) st->heap_free += b->size;
    off += b->size;
  }
  st->lock_owner = load(h->kl_owner);
  st->lock_recovered = h->kl_recovered;
  st->repairs = h->mtx_recovered;
  return 0;
}

int vk_admin_set_stop(const char* task_name, int value) {
  segment* s = seg();
  if (s == nullptr) return -1;
  guard g(*s);
  if (g.error() != 0) return -1;
  int i = find_task(*s, task_name);
  if (i < 0) return -1;
  store(task_at(*s, uint32_t(i))->stop, int32_t(value));
  // The wake comes after the store, so a task sleeping in a wait sees the flag at once rather than
  // at its timeout.
  wake_task(*s, uint32_t(i));
  return 0;
}

int vk_admin_wait_leave(const char* task_name, int timeout_ms) {
  segment* s = seg();
  if (s == nullptr) return -1;
  int i = find_task(*s, task_name);
  if (i < 0) return -2;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Polls every 10 ms without the segment lock, reading state and pid atomically; a dead process
  // counts as gone even before a sweep drops its slot.
  for (;;) {
    task_slot* t = task_at(*s, uint32_t(i));
    if (t == nullptr) return -1;
    if (load(t->state) != TASK_REGISTERED || !process_alive(load(t->pid))) return 0;
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
