// Building, mapping and checking the kernel's segment; the structure mutex and its recovery; wake-ups.
#include "platform/kernel/segment.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "platform/kernel/futex.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/mbx_msg.h"
#include "platform/kernel/wait_spin.h"

namespace vkseg {
namespace {

// Rounds up to the next multiple of 8 by adding 7 and clearing the low three bits; for example 13
// becomes 16 and 16 stays 16.
constexpr uint64_t align8(uint64_t v) { return (v + 7) & ~uint64_t(7); }

// Tested as off <= size and then len <= size - off, not as off + len <= size, so a huge offset or
// length read from a damaged header cannot wrap the 64-bit sum; with size 100, off 90 and len 20
// fail because 20 > 10.
bool in_range(const segment& s, uint64_t off, uint64_t len) {
  return off <= s.size && len <= s.size - off;
}

// Copies at most room - 1 bytes and always writes the terminating zero, so a longer text is cut; a
// 40-byte text into a 32-byte field keeps 31 bytes.
void copy_text(char* dst, size_t room, const std::string& src) {
  size_t n = std::min(src.size(), room - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

// Byte offsets of each table from the start of the mapping, filled by place; text_size and
// heap_size are the byte sizes of the two areas not counted in records, and total is the size to
// map.
struct placement {
  uint64_t tasks, seen, tags, text, text_size, slots, heap, heap_size, total;
};

// Writes the message only when the caller passed a string, and returns false so every check can
// end with return fail(...).
bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Checks what the segment's fixed tables cannot hold.
bool check_config(const vk_config& c, std::string* error) {
  // Beyond the task table itself, each tag's watchers and each task's held_watchers keep one bit
  // per task slot in a uint64_t, and drop_task shifts 1 by the slot number.
  if (c.tasks.size() > size_t(VK_MAX_TASKS)) return fail(error, "more than 64 tasks");
  if (c.environment.size() > size_t(MAX_ENV)) return fail(error, "more than 16 environment values");
  if (c.tags.size() > 1000000) return fail(error, "more than 1000000 tags");
  if (c.max_messages < 1 || c.max_messages > 1000000) return fail(error, "messages must be 1 to 1000000");
  if (c.heap_bytes < 1024 || c.heap_bytes > (1u << 30)) return fail(error, "heap_bytes must be 1 KiB to 1 GiB");
  for (auto& [name, value] : c.environment) {
    if (name.empty() || name.size() >= 32) return fail(error, "environment name empty or too long: " + name);
    if (value.size() >= ENV_VALUE_SIZE) return fail(error, "environment value too long: " + name);
  }
  // Holds each tag's packed reference, so a second tag with the same type and index is caught by
  // the failed insert.
  std::set<uint32_t> refs;
  for (auto& t : c.tags) {
    // A type half of 0xFFFF is refused for any index, so no configured tag shares the type half of
    // the -1:-1 reference that means no tag in status, message and reply fields.
    if (t.ref.type == 0xFFFF) return fail(error, "tag reference with type half -1: " + vk_ref_text(t.ref));
    if (t.type < VK_DIGITAL || t.type > VK_MAILBOX) return fail(error, "bad tag type at " + vk_ref_text(t.ref));
    if (!refs.insert(vk_ref_pack(t.ref)).second) return fail(error, "tag listed twice: " + vk_ref_text(t.ref));
    if (t.name.size() >= 32) return fail(error, "tag name too long: " + t.name);
    if (t.type == VK_MAILBOX && t.depth == 0) return fail(error, "mailbox depth 0: " + vk_ref_text(t.ref));
    // An empty owner is allowed and leaves the mailbox's owner at -1 in build, so any task may
    // take from it.
    if (t.type == VK_MAILBOX && !t.owner.empty() &&
        std::none_of(c.tasks.begin(), c.tasks.end(), [&](auto& k) { return k.name == t.owner; }))
      return fail(error, "mailbox owner is not a task: " + t.owner);
  }
  // Linear search of the configuration, -1 when the reference is absent; the tags are only sorted
  // later, in build.
  auto tag_type = [&](vk_ref r) -> int {
    for (auto& t : c.tags)
      if (t.ref == r) return t.type;
    return -1;
  };
  std::set<std::string> names;
  for (auto& k : c.tasks) {
    if (k.name.empty() || k.name.size() >= VK_NAME_SIZE) return fail(error, "task name empty or too long: " + k.name);
    if (!names.insert(k.name).second) return fail(error, "task listed twice: " + k.name);
    if (k.description.size() >= VK_TEXT_SIZE || k.ct_directory.size() >= VK_TEXT_SIZE ||
        k.arguments.size() >= VK_TEXT_SIZE)
      return fail(error, "task text of 256 bytes or more: " + k.name);
    // A task without a status tag is checked as if digital and so passes; a given status tag must
    // exist and be digital, analog, float or long.
    int st = vk_ref_is_none(k.status_tag) ? VK_DIGITAL : tag_type(k.status_tag);
    if (st < 0 || st == VK_MESSAGE || st == VK_MAILBOX) return fail(error, "status tag not a numeric tag: " + k.name);
    // The message tag is optional, but when given it must exist and be a message tag.
    if (!vk_ref_is_none(k.message_tag) && tag_type(k.message_tag) != VK_MESSAGE)
      return fail(error, "message tag not a message tag: " + k.name);
  }
  for (auto& t : c.timers) {
    int ty = tag_type(t.ref);
    if (ty < 0 || ty == VK_MESSAGE || ty == VK_MAILBOX) return fail(error, "timer tag not numeric: " + vk_ref_text(t.ref));
    if (t.kind != "minute" && t.kind != "tick") return fail(error, "timer kind must be minute or tick");
    if (t.period_ms == 0) return fail(error, "timer period 0");
  }
  return true;
}

// Lays the tables out in a fixed order (header, tasks, seen, tags, text, slots, heap), each
// starting on a multiple of 8; the header records these offsets and check_header re-checks them on
// every open.
placement place(const vk_config& c) {
  placement p{};
  uint64_t off = align8(sizeof(header));
  p.tasks = off;
  off = align8(off + c.tasks.size() * sizeof(task_slot));
  p.seen = off;
  // One u32 per task and tag pair, a row per task, matching seen_at's index task_slot * tag_count
  // + tag; 2 tasks and 3 tags take 24 bytes.
  off = align8(off + c.tasks.size() * c.tags.size() * sizeof(uint32_t));
  p.tags = off;
  off = align8(off + c.tags.size() * sizeof(tag_rec));
  p.text = off;
  // The text area holds every message tag's full capacity back to back; capacities 10 and 30 give
  // 40 bytes.
  for (auto& t : c.tags)
    if (t.type == VK_MESSAGE) p.text_size += t.capacity;
  p.text_size = align8(p.text_size);
  off = align8(off + p.text_size);
  p.slots = off;
  // The 64-bit product keeps a count of up to 1000000 slots from overflowing 32 bits.
  off = align8(off + uint64_t(c.max_messages) * sizeof(msg_slot));
  p.heap = off;
  // heap_bytes 1030 becomes 1032.
  p.heap_size = align8(c.heap_bytes);
  p.total = align8(off + p.heap_size);
  return p;
}

// Process-shared because the mutex lives in a mapping used by several processes; robust so a lock
// whose holder died returns EOWNERDEAD to the next locker (guard relies on this); error-checking
// so a relock by the holding thread fails rather than deadlocks. The result is
// pthread_mutex_init's error number.
int init_mutex(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
  int rc = pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  return rc;
}

// Fills a zeroed mapping of place(c).total bytes.
int build(const vk_config& c, const placement& p, segment& s) {
  // Every field not set here, such as counters, watchers and wake words, keeps the zero of the
  // fresh mapping.
  header* h = s.hdr();
  std::memcpy(h->magic, MAGIC, sizeof h->magic);
  h->version = VERSION;
  h->layout = layout_check();
  h->total_size = p.total;
  // A private kernel records pid 0, which process_alive reports as not alive.
  h->server_pid = s.is_private ? 0 : uint32_t(getpid());
  h->task_count = uint32_t(c.tasks.size());
  h->tag_count = uint32_t(c.tags.size());
  h->slot_count = c.max_messages;
  h->env_count = uint32_t(c.environment.size());
  h->tasks_off = p.tasks;
  h->seen_off = p.seen;
  h->tags_off = p.tags;
  h->text_off = p.text;
  h->text_size = p.text_size;
  h->slots_off = p.slots;
  h->heap_off = p.heap;
  h->heap_size = p.heap_size;
  // -1 marks the kernel lock free.
  h->kl_owner = -1;
  if (init_mutex(&h->mtx) != 0 || init_mutex(&h->klock) != 0) return VK_E_SYSTEM;
  for (size_t i = 0; i < c.environment.size(); ++i) {
    copy_text(h->env[i].name, sizeof h->env[i].name, c.environment[i].first);
    copy_text(h->env[i].value, sizeof h->env[i].value, c.environment[i].second);
  }
  // task_at and the other accessors check against the counts and offsets just written to the
  // header, so the header must be filled first.
  for (size_t i = 0; i < c.tasks.size(); ++i) {
    task_slot* t = task_at(s, uint32_t(i));
    if (t == nullptr) return VK_E_DAMAGED;
    const vk_task_config& k = c.tasks[i];
    copy_text(t->name, sizeof t->name, k.name);
    copy_text(t->description, sizeof t->description, k.description);
    copy_text(t->ct_dir, sizeof t->ct_dir, k.ct_directory);
    copy_text(t->args, sizeof t->args, k.arguments);
    t->status_ref = vk_ref_pack(k.status_tag);
    t->message_ref = vk_ref_pack(k.message_tag);
  }
  // Tags sorted by reference, for the binary search of find_tag.
  std::vector<const vk_tag_config*> tags;
  for (auto& t : c.tags) tags.push_back(&t);
  // vk_ref_pack puts the type half in the low 16 bits, so sorting packed values would order by
  // index first; both this sort and find_tag compare (type, index) pairs instead, and they must
  // keep the same order.
  std::sort(tags.begin(), tags.end(), [](auto* a, auto* b) {
    return std::pair(a->ref.type, a->ref.index) < std::pair(b->ref.type, b->ref.index);
  });
  // Running offset in the text area; sorted capacities 10 then 30 get text_off 0 and 10, and the
  // total never exceeds place's sum.
  uint32_t text = 0;
  for (size_t i = 0; i < tags.size(); ++i) {
    const vk_tag_config& k = *tags[i];
    tag_rec* t = tag_at(s, uint32_t(i));
    if (t == nullptr) return VK_E_DAMAGED;
    t->ref = vk_ref_pack(k.ref);
    t->type = k.type;
    copy_text(t->name, sizeof t->name, k.name);
    t->head = t->tail = NONE;
    t->owner = -1;
    switch (k.type) {
      case VK_DIGITAL:
      // The configured number goes through int64_t before narrowing to the tag's width.
      case VK_ANALOG: t->v16 = int16_t(int64_t(k.number)); break;
      case VK_FLOAT: t->f64 = k.number; break;
      case VK_LONG: t->v32 = int32_t(int64_t(k.number)); break;
      case VK_MESSAGE: {
        t->capacity = k.capacity;
        t->text_off = text;
        text += k.capacity;
        // The initial text is cut to the tag's capacity; text_of may return null, and then nothing
        // is copied.
        t->text_len = uint16_t(std::min<size_t>(k.text.size(), k.capacity));
        if (char* area = text_of(s, *t)) std::memcpy(area, k.text.data(), t->text_len);
        break;
      }
      case VK_MAILBOX:
        t->depth = k.depth;
        // Task names are unique after check_config, so at most one slot matches; no match leaves
        // -1.
        for (size_t j = 0; j < c.tasks.size(); ++j)
          if (c.tasks[j].name == k.owner) t->owner = int32_t(j);
        break;
    }
  }
  // Chains every slot into the free list in order; with 3 messages the next fields are 1, 2, NONE
  // and free_slot is 0.
  for (uint32_t i = 0; i < c.max_messages; ++i) {
    msg_slot* m = slot_at(s, i);
    if (m == nullptr) return VK_E_DAMAGED;
    m->next = i + 1 < c.max_messages ? i + 1 : NONE;
  }
  h->free_slot = 0;
  h->free_slots = c.max_messages;
  heap_init(s);
  // Stored last with release order, so an open_named that loads STATE_READY with acquire order
  // sees a fully built segment.
  store(h->state, uint32_t(STATE_READY));
  return 0;
}

}  // namespace

// Everything needed before any offset in the header is trusted: identity, version, record layout,
// a total size equal to the mapping, the counts, the heap size, and each table in range and
// 8-aligned.
bool check_header(const segment& s) {
  if (s.base == nullptr || s.size < sizeof(header)) return false;
  const header* h = s.hdr();
  if (std::memcmp(h->magic, MAGIC, sizeof h->magic) != 0 || h->version != VERSION || h->layout != layout_check())
    return false;
  if (h->total_size != s.size || h->task_count > uint32_t(VK_MAX_TASKS) || h->env_count > uint32_t(MAX_ENV))
    return false;
  if (h->heap_size > (1u << 30) || h->heap_size < 16 || h->heap_size % 8 != 0) return false;
  return in_range(s, h->tasks_off, uint64_t(h->task_count) * sizeof(task_slot)) &&
         in_range(s, h->seen_off, uint64_t(h->task_count) * h->tag_count * sizeof(uint32_t)) &&
         in_range(s, h->tags_off, uint64_t(h->tag_count) * sizeof(tag_rec)) &&
         in_range(s, h->text_off, h->text_size) &&
         in_range(s, h->slots_off, uint64_t(h->slot_count) * sizeof(msg_slot)) &&
         in_range(s, h->heap_off, h->heap_size) && h->tasks_off % 8 == 0 && h->tags_off % 8 == 0 &&
         h->slots_off % 8 == 0 && h->heap_off % 8 == 0 && h->seen_off % 8 == 0;
}

// The table placement was checked against the mapping when it was opened; the header fields are
// read again here because another process may have damaged them since.
task_slot* task_at(const segment& s, uint32_t slot) {
  // The count and offset are re-read and re-checked on every call.
  const header* h = s.hdr();
  if (slot >= h->task_count || !in_range(s, h->tasks_off, uint64_t(h->task_count) * sizeof(task_slot)))
    return nullptr;
  return reinterpret_cast<task_slot*>(s.base + h->tasks_off) + slot;
}

tag_rec* tag_at(const segment& s, uint32_t i) {
  const header* h = s.hdr();
  if (i >= h->tag_count || !in_range(s, h->tags_off, uint64_t(h->tag_count) * sizeof(tag_rec))) return nullptr;
  return reinterpret_cast<tag_rec*>(s.base + h->tags_off) + i;
}

msg_slot* slot_at(const segment& s, uint32_t i) {
  const header* h = s.hdr();
  if (i >= h->slot_count || !in_range(s, h->slots_off, uint64_t(h->slot_count) * sizeof(msg_slot))) return nullptr;
  return reinterpret_cast<msg_slot*>(s.base + h->slots_off) + i;
}

uint32_t* seen_at(const segment& s, uint32_t task_slot, uint32_t tag) {
  const header* h = s.hdr();
  uint64_t n = uint64_t(h->task_count) * h->tag_count;
  if (task_slot >= h->task_count || tag >= h->tag_count || !in_range(s, h->seen_off, n * sizeof(uint32_t)))
    return nullptr;
  return reinterpret_cast<uint32_t*>(s.base + h->seen_off) + uint64_t(task_slot) * h->tag_count + tag;
}

// End of the area computed in 64 bits: with text_size 40, text_off 10 and capacity 30 is accepted,
// capacity 31 is refused.
char* text_of(const segment& s, const tag_rec& t) {
  const header* h = s.hdr();
  if (t.type != VK_MESSAGE || uint64_t(t.text_off) + t.capacity > h->text_size || !in_range(s, h->text_off, h->text_size))
    return nullptr;
  return reinterpret_cast<char*>(s.base + h->text_off + t.text_off);
}

// Binary search over the tags build sorted by (type, index); with tags 1:0, 1:5, 2:0 and want 1:5,
// the first mid is 1 and it is found at once.
int find_tag(const segment& s, vk_ref ref) {
  const std::pair<uint16_t, uint16_t> want(ref.type, ref.index);
  // A tag_count of 0 gives hi -1, so the loop never runs and -1 is returned.
  int lo = 0, hi = int(s.hdr()->tag_count) - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    tag_rec* t = tag_at(s, uint32_t(mid));
    if (t == nullptr) return -1;
    vk_ref r = vk_ref_unpack(t->ref);
    std::pair<uint16_t, uint16_t> got(r.type, r.index);
    if (got == want) return mid;
    if (got < want) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

int create_private(const vk_config& config, segment* out, std::string* error) {
  if (!check_config(config, error)) return VK_E_ARG;
  placement p = place(config);
  // An anonymous mapping comes zero-filled, which build requires.
  void* m = mmap(nullptr, p.total, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) {
    if (error) *error = std::string("mmap: ") + strerror(errno);
    return VK_E_SYSTEM;
  }
  segment s;
  s.base = static_cast<uint8_t*>(m);
  s.size = p.total;
  s.is_private = true;
  int rc = build(config, p, s);
  if (rc != 0) {
    munmap(m, p.total);
    if (error) *error = "mutex initialisation failed";
    return rc;
  }
  *out = s;
  return 0;
}

int create_named(const std::string& name, const vk_config& config, segment* out, std::string* error) {
  if (!check_config(config, error)) return VK_E_ARG;
  placement p = place(config);
  // O_EXCL makes sure an existing object is never taken over without the liveness check below.
  int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  if (fd < 0 && errno == EEXIST) {
    // A segment left by a server that died may be replaced; a live one may not.
    segment old;
    // When the old segment cannot be opened at all, no live server is assumed and it is unlinked
    // like a dead one.
    if (open_named(name, &old) == 0) {
      uint32_t pid = old.hdr()->server_pid;
      // A segment counts as in use only while it is not stopping and its recorded server process
      // is still alive.
      bool live = load(old.hdr()->state) != STATE_STOPPING && process_alive(pid);
      close_segment(&old, false);
      if (live) {
        if (error) *error = "segment " + name + " is in use by a running kernel server (pid " + std::to_string(pid) + ")";
        return VK_E_NOT_ALLOWED;
      }
    }
    shm_unlink(name.c_str());
    // If another process creates the name between the unlink and this call, O_EXCL fails and the
    // error below is returned.
    fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  }
  if (fd < 0) {
    if (error) *error = "shm_open " + name + ": " + strerror(errno);
    return VK_E_SYSTEM;
  }
  fchmod(fd, 0600);  // the umask must not widen or narrow it
  void* m = MAP_FAILED;
  // ftruncate sizes the new object and zero-fills it, as build requires; the mapping is tried only
  // when that succeeded.
  if (ftruncate(fd, off_t(p.total)) == 0)
    m = mmap(nullptr, p.total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // errno is saved before close, which may change it.
  int saved = errno;
  close(fd);
  if (m == MAP_FAILED) {
    // The name is removed so no unsized or unmapped object is left behind.
    shm_unlink(name.c_str());
    if (error) *error = std::string("sizing the segment: ") + strerror(saved);
    return VK_E_SYSTEM;
  }
  segment s;
  s.base = static_cast<uint8_t*>(m);
  s.size = p.total;
  s.name = name;
  int rc = build(config, p, s);
  if (rc != 0) {
    // Unmaps and also removes the name, since this process created it.
    close_segment(&s, true);
    if (error) *error = "mutex initialisation failed";
    return rc;
  }
  *out = s;
  return 0;
}

int open_named(const std::string& name, segment* out) {
  int fd = shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) return VK_E_NO_KERNEL;
  struct stat st;
  // Only a segment of our own user, that no other user may map, is trusted.
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size < off_t(sizeof(header))) {
    close(fd);
    return VK_E_NOT_ALLOWED;
  }
  // Maps the object's whole size as reported by fstat; check_header then requires the header's
  // total_size to equal it.
  void* m = mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (m == MAP_FAILED) return VK_E_SYSTEM;
  segment s;
  s.base = static_cast<uint8_t*>(m);
  s.size = size_t(st.st_size);
  s.name = name;
  if (!check_header(s)) {
    munmap(m, s.size);
    return VK_E_DAMAGED;
  }
  // A segment still being built or already stopping is reported as no kernel.
  if (load(s.hdr()->state) != STATE_READY) {
    munmap(m, s.size);
    return VK_E_NO_KERNEL;
  }
  *out = s;
  return 0;
}

// Resetting to an empty segment makes a second call find base null and an empty name, so it does
// nothing.
void close_segment(segment* s, bool remove_name) {
  if (s->base != nullptr) munmap(s->base, s->size);
  if (remove_name && !s->name.empty()) shm_unlink(s->name.c_str());
  *s = segment{};
}

namespace {

// Wakes of tasks told while this thread holds the structure mutex: made once it is let go, so that
// a woken task (or one spinning on its wake counter) does not at once block on the mutex its waker
// still holds (a second sleep and wake for every message). The counter is bumped then too: a waiter
// read it under the mutex, so a bump after the release is still seen as a change.
thread_local int guards_held = 0;
thread_local std::vector<task_slot*> wakes_after_release;

}  // namespace

// Both in one total order with the waiter's store of `sleeping` and its re-read of the counter
// (do_wait), so no wake is lost.
void wake_now(task_slot* t) {
  // The futex system call is made only when the task says it sleeps; otherwise the bumped counter
  // alone tells it.
  std::atomic_ref<uint32_t>(t->wake).fetch_add(1, std::memory_order_seq_cst);
  if (std::atomic_ref<uint32_t>(t->sleeping).load(std::memory_order_seq_cst) != 0) vk_futex_wake(&t->wake);
}

guard::guard(const segment& s) : s_(s) {
  // Counted before locking, so wakes asked for during repair are also deferred until the outermost
  // guard ends.
  ++guards_held;
  int rc = lock_briefly_held(&s.hdr()->mtx);
  // On EOWNERDEAD this thread holds the mutex but the structures may be half changed; they are
  // repaired first, and the mutex must be marked consistent before unlocking or it becomes
  // unrecoverable for every later locker.
  if (rc == EOWNERDEAD) {
    repair(s);
    s.hdr()->mtx_recovered++;
    pthread_mutex_consistent(&s.hdr()->mtx);
  } else if (rc == ENOTRECOVERABLE) {
    // With error_ set the mutex is not held, so the destructor skips the unlock but still lowers
    // the count.
    error_ = VK_E_DAMAGED;
  } else if (rc != 0) {
    error_ = VK_E_SYSTEM;
  }
}

guard::~guard() {
  if (error_ == 0) pthread_mutex_unlock(&s_.hdr()->mtx);
  // Only the outermost guard of this thread wakes the collected tasks, after its unlock; nested
  // guards return here.
  if (--guards_held > 0) return;
  for (task_slot* t : wakes_after_release) wake_now(t);
  wakes_after_release.clear();
}

void repair(const segment& s) {
  header* h = s.hdr();
  // used marks slots kept in some queue; bodies marks kept blocks by block offset / 8, as blocks
  // start on multiples of 8.
  std::vector<char> used(h->slot_count, 0);
  std::vector<char> bodies(h->heap_size / 8, 0);
  bool heap_ok = true;
  for (uint64_t off = 0; off < h->heap_size;) {  // is the run of blocks whole?
    auto* b = reinterpret_cast<block_head*>(s.base + h->heap_off + off);
    // A block must be at least its head, a multiple of 8 and inside the heap; a 64-byte heap of
    // blocks 24 and 40 is whole, while 24 then 48 runs past the end.
    if (b->size < sizeof(block_head) || b->size % 8 != 0 || off + b->size > h->heap_size) {
      heap_ok = false;
      break;
    }
    off += b->size;
  }
  // When the block chain is broken the heap is rebuilt and every queue below starts empty, since
  // no body offset can be trusted.
  if (!heap_ok) heap_init(s);
  for (uint32_t i = 0; i < h->tag_count; ++i) {
    tag_rec* t = tag_at(s, i);
    if (t == nullptr) break;
    if (t->type == VK_MESSAGE && t->text_len > t->capacity) t->text_len = t->capacity;
    if (t->type != VK_MAILBOX) continue;
    // Keep the queue up to the first broken link or body; the rest is dropped.
    uint32_t prev = NONE, n = 0;
    uint32_t cur = heap_ok ? t->head : NONE;
    while (cur != NONE) {
      msg_slot* m = slot_at(s, cur);
      // A slot already used ends the walk, so a loop in a queue or a slot in two queues is cut at
      // its second reference.
      if (m == nullptr || used[cur]) break;
      mbx_msg hd;
      // The slot's header holds the full 22-byte wire form, so decoding cannot fail for length.
      mbx_msg_decode(m->header, sizeof m->header, &hd);
      if (m->body_off != NONE) {
        if (heap_body(s, m->body_off, hd.length) == nullptr) break;
        auto* b = reinterpret_cast<block_head*>(s.base + h->heap_off + m->body_off);
        b->state = BLOCK_QUEUED;
        bodies[m->body_off / 8] = 1;
      }
      used[cur] = 1;
      prev = cur;
      ++n;
      cur = m->next;
    }
    // The queue ends at the last slot kept; with 4, 7, 2 and a bad body at 2, slots 4 and 7 stay,
    // 7's next becomes NONE, tail is 7 and count 2.
    if (prev == NONE) t->head = NONE;
    else slot_at(s, prev)->next = NONE;
    t->tail = prev;
    t->count = n;
  }
  // Blocks no queue refers to were being filled by the dead holder: free them.
  for (uint64_t off = 0; heap_ok && off < h->heap_size;) {
    auto* b = reinterpret_cast<block_head*>(s.base + h->heap_off + off);
    if (!bodies[off / 8]) b->state = BLOCK_FREE;
    off += b->size;
  }
  h->free_slot = NONE;
  h->free_slots = 0;
  // Pushing from the highest index down leaves the list ascending; unused slots 1, 3 and 5 give 1,
  // 3, 5.
  for (uint32_t i = h->slot_count; i-- > 0;) {
    if (used[i]) continue;
    slot_at(s, i)->next = h->free_slot;
    h->free_slot = i;
    h->free_slots++;
  }
}

void wake_task(const segment& s, uint32_t slot) {
  task_slot* t = task_at(s, slot);
  if (t == nullptr) return;
  // Inside a guard each task is queued at most once, however many changes name it.
  if (guards_held == 0) wake_now(t);
  else if (std::find(wakes_after_release.begin(), wakes_after_release.end(), t) == wakes_after_release.end())
    wakes_after_release.push_back(t);
}

void wake_all(const segment& s) {
  for (uint32_t i = 0; i < s.hdr()->task_count; ++i) wake_task(s, i);
}

namespace {

// Visits set bits from lowest to highest: ctz gives the lowest one and w &= w - 1 clears it, so
// 0b1010 wakes slot 1 and then slot 3.
void wake_mask(const segment& s, uint64_t w) {
  while (w != 0) {
    int bit = __builtin_ctzll(w);
    w &= w - 1;
    wake_task(s, uint32_t(bit));
  }
}

}  // namespace

void announce(const segment& s, tag_rec& t, task_slot* by) {
  // The counter is bumped even while wakes are held, so a task reading it sees the change before
  // any wake.
  store(t.changes, load(t.changes) + 1);
  // While the changer holds its wakes, the tag's watchers are merged into its held set and woken
  // only by release_held_wakes.
  if (by != nullptr && (by->options & uint32_t(VK_OPT_HOLD_WAKES)) != 0) by->held_watchers |= t.watchers;
  else wake_mask(s, t.watchers);
}

void release_held_wakes(const segment& s, task_slot* t) {
  // Read and cleared before waking, so the same watchers are not woken twice by a later release.
  const uint64_t w = t->held_watchers;
  t->held_watchers = 0;
  wake_mask(s, w);
}

void drop_task(const segment& s, uint32_t slot) {
  task_slot* t = task_at(s, slot);
  if (t == nullptr) return;
  header* h = s.hdr();
  // Clears only this slot's bit in every tag's watcher mask; for slot 2 the mask is ~0b100.
  uint64_t mask = ~(uint64_t(1) << slot);
  for (uint32_t i = 0; i < h->tag_count; ++i)
    if (tag_rec* g = tag_at(s, i)) g->watchers &= mask;
  // The kernel lock stores its owner as slot + 1; its fields are cleared only when both that slot
  // and the process id match this task.
  if (load(h->kl_owner) == int32_t(slot + 1) && load(h->kl_pid) == t->pid) {
    store(h->kl_owner, -1);
    store(h->kl_pid, 0u);
    h->kl_depth = 0;
  }
  t->state = TASK_FREE;
  t->pid = 0;
  store(t->stop, 0);
  store(t->sleeping, 0u);
  t->options = 0;
  t->held_watchers = 0;
  t->generation++;
}

bool process_alive(uint32_t pid) {
  // Pid 0, the value a private kernel records, is never alive.
  if (pid == 0) return false;
  // EPERM means the process exists but belongs to another user, so it still counts as alive.
  if (kill(pid_t(pid), 0) != 0 && errno != EPERM) return false;
  // A killed process that its parent has not reaped yet is dead all the same: state Z in the
  // stat line, after the name in parentheses.
  char path[32], line[512];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  // When the stat file cannot be read, the successful kill probe decides and the process counts as
  // alive.
  if (fd < 0) return true;
  const ssize_t n = read(fd, line, sizeof line - 1);
  close(fd);
  if (n <= 0) return true;
  line[n] = 0;
  // The last ')' is used because the command name in parentheses may itself contain ')'; in "12
  // (a) b) Z" the state after it is Z.
  const char* end = std::strrchr(line, ')');
  return !(end && end[1] == ' ' && end[2] == 'Z');
}

uint64_t monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // A monotonic clock is unaffected by changes of the wall clock; 5 s and 250000000 ns give 5250
  // ms.
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

}  // namespace vkseg
