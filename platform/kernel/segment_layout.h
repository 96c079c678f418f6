// Layout of the kernel's segment: one header, then fixed tables placed by offsets (never pointers),
// sized from the configuration when the segment is built. Every offset, index and length read from
// the segment is checked before use (segment.h), so a damaged segment gives VK_E_DAMAGED.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vkseg {

inline constexpr char MAGIC[8] = {'V', 'Q', 'K', 'S', 'E', 'G', '0', '1'};
inline constexpr uint32_t VERSION = 2;
inline constexpr uint32_t NONE = 0xFFFFFFFFu;  // empty index in lists and queues
inline constexpr int MAX_ENV = 16;
inline constexpr size_t ENV_VALUE_SIZE = 256;

enum : uint32_t { STATE_BUILDING = 0, STATE_READY = 1, STATE_STOPPING = 2 };
enum : uint32_t { TASK_FREE = 0, TASK_REGISTERED = 1 };
enum : uint32_t { BLOCK_FREE = 0, BLOCK_FILLING = 1, BLOCK_QUEUED = 2 };

struct env_entry {
  char name[32];
  char value[ENV_VALUE_SIZE];
};

struct header {
  char magic[8];
  uint32_t version;
  uint32_t layout;         // layout_check(): catches a segment from a build with other record sizes
  uint64_t total_size;
  uint32_t state;          // STATE_*, atomic
  uint32_t server_pid;     // 0 for a private kernel
  uint32_t task_count;
  uint32_t tag_count;
  uint32_t slot_count;
  uint32_t env_count;
  uint64_t tasks_off;
  uint64_t seen_off;       // task_count * tag_count u32: the change counters each task last saw
  uint64_t tags_off;
  uint64_t text_off;
  uint64_t text_size;
  uint64_t slots_off;
  uint64_t heap_off;
  uint64_t heap_size;
  uint32_t free_slot;      // head of the free message-slot list
  uint32_t free_slots;
  // The kernel lock of vk_lock/vk_unlock: owner task, its process and the take depth.
  int32_t kl_owner;        // atomic; -1 when free
  uint32_t kl_pid;         // atomic
  uint32_t kl_depth;
  uint32_t kl_recovered;   // dead holders recovered
  uint32_t mtx_recovered;  // structure repairs after a dead holder of mtx
  uint32_t reserved;
  pthread_mutex_t mtx;     // guards the structures for the length of one call
  pthread_mutex_t klock;
  env_entry env[MAX_ENV];
};

struct task_slot {
  char name[32];
  char description[256];
  char ct_dir[256];
  char args[256];
  uint32_t status_ref;
  uint32_t message_ref;
  uint32_t state;          // TASK_*
  uint32_t pid;
  int32_t stop;            // atomic
  int32_t last_error;      // atomic
  uint32_t wake;           // futex word, atomic: bumped by every change the task may wait for
  uint32_t sleeping;       // atomic: the task is in a futex wait
  uint32_t options;
  uint32_t generation;     // bumped at every registration and leave
  uint64_t registered_ms;
  uint64_t held_watchers;  // while VK_OPT_HOLD_WAKES is on: the watchers of the tags changed since
};

struct tag_rec {
  uint32_t ref;            // vk_ref_pack
  int16_t type;
  uint16_t capacity;       // message tags: room of the text area
  uint32_t text_off;       // message tags: offset in the text area
  uint32_t changes;        // change counter
  uint64_t watchers;       // one bit per task slot that waited on this tag
  int16_t v16;
  uint16_t text_len;
  int32_t v32;
  double f64;
  // mailboxes
  uint32_t head;
  uint32_t tail;
  uint32_t count;
  uint32_t depth;
  int32_t owner;           // task slot allowed to take, -1 any
  uint32_t reserved;
  char name[32];
};

struct msg_slot {
  uint32_t next;
  uint32_t body_off;       // offset of the body's block in the heap, NONE for an empty body
  uint8_t header[22];      // mbx_msg wire form
  uint16_t reserved;
};

// A block of the body heap: this head, then the body, rounded up to 8 bytes.
struct block_head {
  uint32_t size;           // of the whole block
  uint32_t state;          // BLOCK_*
};

inline uint32_t layout_check() {
  return uint32_t(sizeof(header) * 31 + sizeof(task_slot) * 17 + sizeof(tag_rec) * 7 + sizeof(msg_slot) * 3 +
                  sizeof(pthread_mutex_t));
}

template <class T>
inline T load(T& field) {
  return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <class T>
inline void store(T& field, T v) {
  std::atomic_ref<T>(field).store(v, std::memory_order_release);
}

}  // namespace vkseg
