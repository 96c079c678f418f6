// Task operations: registration and leaving, whether another task is registered, the task's tags and
// texts, the kernel's environment, the stop flag, the re-entrant kernel lock, the last error, the
// clock and the task options.
#include <errno.h>
#include <pthread.h>

#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_state.h"

using namespace vkseg;

namespace {

// Copies a segment text that may lack its NUL, truncated to size-1 and always NUL-terminated:
// "ABCDEF" into size 4 gives "ABC".
int copy_out(const char* src, size_t src_room, char* buf, size_t size) {
  if (buf == nullptr || size == 0) return VK_E_ARG;
  size_t n = strnlen(src, src_room);  // the segment's text may lack its NUL
  if (n >= size) n = size - 1;
  std::memcpy(buf, src, n);
  buf[n] = 0;
  return 0;
}

// field names a fixed char array of the task slot; N is its room, passed on so copy_out never
// reads past it.
template <size_t N>
int task_text(int16_t task, char (task_slot::*field)[N], char* buf, size_t size) {
  call c(task);
  if (!c.ok()) return -1;
  int rc = copy_out(c.t->*field, N, buf, size);
  return rc == 0 ? 0 : c.fail(rc);
}

}  // namespace

// Only names already present in the task table can register. The result is the slot index plus
// one, the task number that every other call takes.
int16_t vk_register(const char* name, const char* description) {
  segment* s = current();
  if (s == nullptr) return -1;
  if (name == nullptr || *name == 0 || std::strlen(name) >= VK_NAME_SIZE) {
    set_process_error(VK_E_ARG);
    return -1;
  }
  guard g(*s);
  if (g.error() != 0) {
    set_process_error(g.error());
    return -1;
  }
  if (load(s->hdr()->state) != STATE_READY) {
    set_process_error(VK_E_NO_KERNEL);
    return -1;
  }
  for (uint32_t i = 0; i < s->hdr()->task_count; ++i) {
    task_slot* t = task_at(*s, i);
    if (t == nullptr || strncmp(t->name, name, sizeof t->name) != 0) continue;
    if (t->state == TASK_REGISTERED) {
      // A name registered by a process that has died may be taken again at once.
      if (t->pid == my_pid() || process_alive(t->pid)) {
        set_process_error(VK_E_NOT_ALLOWED);
        return -1;
      }
      // The dead process's slot is released through drop_task before it is reset and reused below.
      drop_task(*s, i);
    }
    // A null description keeps the slot's existing one.
    if (description != nullptr) {
      std::strncpy(t->description, description, sizeof t->description - 1);
      t->description[sizeof t->description - 1] = 0;
    }
    // With the seen counters at zero, the first wait reports any tag whose change counter is not
    // 0: changes 5 against seen 0 counts as a change.
    uint32_t n = s->hdr()->tag_count;
    for (uint32_t k = 0; k < n; ++k)
      if (uint32_t* seen = seen_at(*s, i, k)) *seen = 0;
    t->options = 0;
    t->held_watchers = 0;
    store(t->stop, 0);
    store(t->last_error, 0);
    store(t->sleeping, 0u);
    t->registered_ms = monotonic_ms();
    t->generation++;
    // pid and state are stored last, so call's check of both passes only once the slot is fully
    // reset.
    store(t->pid, my_pid());
    store(t->state, uint32_t(TASK_REGISTERED));
    return int16_t(i + 1);
  }
  // The name is not one of the configured task slots.
  set_process_error(VK_E_NOT_ALLOWED);
  return -1;
}

int vk_leave(int16_t task) {
  call c(task);
  if (!c.ok()) return -1;
  header* h = c.s->hdr();
  // A task that leaves while holding the kernel lock releases it outright, whatever the nesting
  // depth, before it takes the segment mutex.
  if (load(h->kl_owner) == int32_t(task) && load(h->kl_pid) == my_pid()) {
    store(h->kl_owner, -1);
    store(h->kl_pid, 0u);
    h->kl_depth = 0;
    pthread_mutex_unlock(&h->klock);
  }
  guard g(*c.s);
  if (g.error() != 0) return c.fail(g.error());
  drop_task(*c.s, c.slot);
  return 0;
}

int vk_status_tag(int16_t task, vk_ref* out) {
  call c(task);
  if (!c.ok()) return -1;
  if (out == nullptr) return c.fail(VK_E_ARG);
  *out = vk_ref_unpack(c.t->status_ref);
  return 0;
}

int vk_message_tag(int16_t task, vk_ref* out) {
  call c(task);
  if (!c.ok()) return -1;
  if (out == nullptr) return c.fail(VK_E_ARG);
  *out = vk_ref_unpack(c.t->message_ref);
  return 0;
}

int vk_task_description(int16_t task, char* buf, size_t size) { return task_text(task, &task_slot::description, buf, size); }

int vk_ct_directory(int16_t task, char* buf, size_t size) { return task_text(task, &task_slot::ct_dir, buf, size); }

int vk_argument_text(int16_t task, char* buf, size_t size) { return task_text(task, &task_slot::args, buf, size); }

int vk_task_name(int16_t task, char* buf, size_t size) { return task_text(task, &task_slot::name, buf, size); }

int vk_task_registered(int16_t task, int16_t other) {
  call c(task);
  if (!c.ok()) return -1;
  guard g(*c.s);
  if (g.error() != 0) return c.fail(g.error());
  const task_slot* t = other > 0 ? task_at(*c.s, uint32_t(other - 1)) : nullptr;
  // Returns 1 or 0 for the 1-based task number other, and -1 when the call itself fails.
  return t != nullptr && t->state == TASK_REGISTERED ? 1 : 0;
}

int vk_environment(const char* name, char* buf, size_t size) {
  segment* s = current();
  if (s == nullptr) return -1;
  if (name == nullptr || buf == nullptr || size == 0) {
    set_process_error(VK_E_ARG);
    return -1;
  }
  // Needs neither a task nor the segment mutex. env_count is clamped to MAX_ENV so the loop stays
  // inside the array. An unknown name gives an empty buf and VK_E_ARG.
  header* h = s->hdr();
  uint32_t n = h->env_count < uint32_t(MAX_ENV) ? h->env_count : uint32_t(MAX_ENV);
  for (uint32_t i = 0; i < n; ++i)
    if (strncmp(h->env[i].name, name, sizeof h->env[i].name) == 0)
      return copy_out(h->env[i].value, sizeof h->env[i].value, buf, size);
  buf[0] = 0;
  set_process_error(VK_E_ARG);
  return -1;
}

int vk_stop_flag(int16_t task) {
  call c(task);
  if (!c.ok()) return -1;
  return load(c.t->stop);
}

int vk_stop_self(int16_t task) {
  segment* s = attached();
  // Uses attached(), so it never attaches, and no call, so no last error is recorded. The wake
  // lets a task sleeping in vk_wait see its stop flag on its next pass.
  if (s == nullptr || task <= 0) return -1;
  task_slot* t = task_at(*s, uint32_t(int32_t(task) - 1));
  if (t == nullptr || load(t->state) != TASK_REGISTERED || load(t->pid) != my_pid()) return -1;
  store(t->stop, 1);
  wake_now(t);
  return 0;
}

int vk_lock(int16_t task) {
  call c(task);
  if (!c.ok()) return -1;
  header* h = c.s->hdr();
  // Only the holder itself writes these fields while it holds the lock, so it sees its own values.
  if (load(h->kl_owner) == int32_t(task) && load(h->kl_pid) == my_pid()) {
    // Nested locks by the holder only raise the depth; the mutex is taken once.
    h->kl_depth++;
    return 0;
  }
  int rc = pthread_mutex_lock(&h->klock);
  // The mutex is robust: EOWNERDEAD hands it over from a dead holder, and pthread_mutex_consistent
  // must be called before it can later be unlocked normally. ENOTRECOVERABLE means the mutex can
  // no longer be used.
  if (rc == EOWNERDEAD) {
    // The holder died inside a locked group: its group ends here, the lock passes on.
    pthread_mutex_consistent(&h->klock);
    h->kl_recovered++;
  } else if (rc != 0) {
    return c.fail(rc == ENOTRECOVERABLE ? VK_E_DAMAGED : VK_E_SYSTEM);
  }
  h->kl_depth = 1;
  store(h->kl_pid, my_pid());
  store(h->kl_owner, int32_t(task));
  return 0;
}

int vk_unlock(int16_t task) {
  call c(task);
  if (!c.ok()) return -1;
  header* h = c.s->hdr();
  if (load(h->kl_owner) != int32_t(task) || load(h->kl_pid) != my_pid() || h->kl_depth == 0)
    return c.fail(VK_E_NOT_HELD);
  // Locking twice gives depth 2: the first unlock leaves depth 1 and keeps the mutex, and the
  // second releases it.
  if (--h->kl_depth > 0) return 0;
  store(h->kl_owner, -1);
  store(h->kl_pid, 0u);
  pthread_mutex_unlock(&h->klock);
  return 0;
}

int vk_last_error(int16_t task) {
  segment* s = attached();
  // A task number that is valid in this process gives that task's stored error; anything else
  // falls back to the thread's process error.
  if (s != nullptr && task > 0) {
    task_slot* t = task_at(*s, uint32_t(task - 1));
    if (t != nullptr && load(t->state) == TASK_REGISTERED && load(t->pid) == my_pid()) return load(t->last_error);
  }
  return process_error();
}

int vk_clock(vk_time* out) {
  if (out == nullptr) {
    set_process_error(VK_E_ARG);
    return -1;
  }
  uint64_t ms = monotonic_ms();
  // The 64-bit millisecond count is split into halves: 4294967301 ms gives ms 5 and high 1.
  out->ms = uint32_t(ms);
  out->high = uint32_t(ms >> 32);
  return 0;
}

int vk_set_option(int16_t task, int option, int on) {
  call c(task);
  if (!c.ok()) return -1;
  if (option != VK_OPT_HOLD_WAKES) return c.fail(VK_E_ARG);
  guard g(*c.s);
  if (g.error() != 0) return c.fail(g.error());
  // Returns the option's previous state as 0 or 1. Turning the option off releases the wakes held
  // back while it was on.
  int was = (c.t->options & uint32_t(option)) != 0;
  if (on) c.t->options |= uint32_t(option);
  else c.t->options &= ~uint32_t(option);
  if (was && !on) release_held_wakes(*c.s, c.t);  // what was held back is told now
  return was;
}
