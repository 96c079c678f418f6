// The kernel's segment inside one process: building it from a configuration, mapping it (a named
// POSIX shared-memory object or a private anonymous mapping), checked access to its tables, the
// structure mutex with recovery after a dead holder, and the wake-ups of waiting tasks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/kernel/kernel_config.h"
#include "platform/kernel/segment_layout.h"
#include "platform/kernel/tag_ref.h"

struct vk_value;

namespace vkseg {

struct segment {
  uint8_t* base = nullptr;
  size_t size = 0;
  bool is_private = false;
  std::string name;  // shared-memory name of a named segment

  header* hdr() const { return reinterpret_cast<header*>(base); }
};

// Checked table access: null when the index or the table's placement is out of range.
task_slot* task_at(const segment& s, uint32_t slot);
tag_rec* tag_at(const segment& s, uint32_t i);
msg_slot* slot_at(const segment& s, uint32_t i);
uint32_t* seen_at(const segment& s, uint32_t task_slot, uint32_t tag);
char* text_of(const segment& s, const tag_rec& t);  // the message tag's text area, null if out of range

// Index of the tag with this reference, or -1.
int find_tag(const segment& s, vk_ref ref);

// Builds a configuration into a mapped segment (server or private). Returns a VK_ error number.
int create_private(const vk_config& config, segment* out, std::string* error);
int create_named(const std::string& name, const vk_config& config, segment* out, std::string* error);
// Opens an existing named segment (owner and mode checked) and checks its header and tables.
int open_named(const std::string& name, segment* out);
// Unmaps; the server also removes the shared-memory name.
void close_segment(segment* s, bool remove_name);

// Checks the header's placement of every table against the mapped size.
bool check_header(const segment& s);

// Holds the structure mutex for one call. A holder that died is recovered: the structures are
// repaired (repair()) and the mutex made consistent.
class guard {
 public:
  explicit guard(const segment& s);
  ~guard();
  guard(const guard&) = delete;
  guard& operator=(const guard&) = delete;
  int error() const { return error_; }  // 0, or VK_E_DAMAGED / VK_E_SYSTEM when not held

 private:
  const segment& s_;
  int error_ = 0;
};

// Rebuilds the free-slot list and the heap from the mailbox queues, cutting broken queues, and
// clamps message-tag lengths. Called with the structure mutex held.
void repair(const segment& s);

// A change of tag t made by task `by` (null: the kernel itself): bumps its counter and wakes the
// tasks that wait on it, or, while `by` holds its wakes, adds them to the ones it wakes at release.
void announce(const segment& s, tag_rec& t, task_slot* by);
// Ends a hold of task t's wakes: wakes the tasks that watch what it changed meanwhile.
void release_held_wakes(const segment& s, task_slot* t);
// Bumps one task's wake counter and wakes it when it sleeps.
void wake_task(const segment& s, uint32_t slot);
// The same at once, even inside a guard: takes no lock and allocates nothing.
void wake_now(task_slot* t);
void wake_all(const segment& s);

// Clears a task slot whose process left or died: registration, watcher bits, wake state, and the
// kernel lock's owner fields when it held the lock. Called with the structure mutex held.
void drop_task(const segment& s, uint32_t slot);

bool process_alive(uint32_t pid);
uint64_t monotonic_ms();

// Tag values (tag_values.cc): a read fills v by the tag's type; check_value tells whether v may be
// written to t (VK_ error number); write_value then stores it. Called with the mutex held.
int read_value(const segment& s, const tag_rec& t, vk_value* v);
int check_value(const tag_rec& t, const vk_value& v);
void write_value(const segment& s, tag_rec& t, const vk_value& v);

// Body heap (body_heap.cc). Offsets are of a block head inside the heap.
int heap_alloc(const segment& s, uint32_t length, uint32_t* block_off);  // VK_E_HEAP_FULL, VK_E_DAMAGED
uint8_t* heap_body(const segment& s, uint32_t block_off, uint32_t length);  // null if out of range
void heap_free(const segment& s, uint32_t block_off);
void heap_init(const segment& s);

}  // namespace vkseg
