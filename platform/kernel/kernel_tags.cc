// Tag operations: typed reads and writes, type queries, change announcements, and the waits on
// changes. Each task's last seen change counters live in the segment, so a change made between two
// waits is reported by the next one; sleeps are futex waits on the task's wake counter, after a short
// adaptive spin on it (wait_spin.h).
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/kernel/futex.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_state.h"
#include "platform/kernel/wait_spin.h"

using namespace vkseg;

namespace {

// A waiter re-checks its stop flag and the kernel's liveness at least this often.
constexpr int SLEEP_MS = 200;

// A server that died leaves its segment behind, and clients may go on writing through it, so a
// wait that keeps finding changes never sleeps: it looks for the server at most this often.
constexpr uint64_t SERVER_CHECK_MS = 250;
std::atomic<uint64_t> server_checked_ms{0};

bool server_gone(const header* h) {
  if (h->server_pid == 0) return false;
  const uint64_t now = monotonic_ms();
  if (now - server_checked_ms.load(std::memory_order_relaxed) < SERVER_CHECK_MS) return false;
  server_checked_ms.store(now, std::memory_order_relaxed);
  return !process_alive(h->server_pid);
}

bool refs_ok(const vk_ref* refs, int n) { return refs != nullptr && n >= 0 && n <= VK_MAX_REFS; }

// Resolves every reference first, so a call with one unknown tag changes nothing.
int resolve(const segment& s, const vk_ref* refs, int n, std::vector<tag_rec*>* tags) {
  tags->resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    int k = find_tag(s, refs[i]);
    if (k < 0) return VK_E_TAG;
    (*tags)[size_t(i)] = tag_at(s, uint32_t(k));
    if ((*tags)[size_t(i)] == nullptr) return VK_E_DAMAGED;
  }
  return 0;
}

// Writes (values given) and announces (tell) n tags; with no values it only announces them.
int do_write(int16_t task, const vk_ref* refs, int n, const vk_value* values, bool tell) {
  call c(task);
  if (!c.ok()) return -1;
  if (!refs_ok(refs, n)) return c.fail(VK_E_ARG);
  guard g(*c.s);
  if (g.error() != 0) return c.fail(g.error());
  std::vector<tag_rec*> tags;
  if (int rc = resolve(*c.s, refs, n, &tags)) return c.fail(rc);
  for (int i = 0; values != nullptr && i < n; ++i)
    if (int rc = check_value(*tags[size_t(i)], values[i])) return c.fail(rc);
  for (int i = 0; i < n; ++i) {
    if (values != nullptr) write_value(*c.s, *tags[size_t(i)], values[i]);
    if (tell) announce(*c.s, *tags[size_t(i)], c.t);
  }
  return 0;
}

// wait: false only tests for a change (VK_E_NO_CHANGE when there is none).
int do_wait(int16_t task, const vk_ref* refs, int n, int* index, vk_value* value, bool wait) {
  call c(task);
  if (!c.ok()) return -1;
  if (!refs_ok(refs, n) || index == nullptr || value == nullptr) return c.fail(VK_E_ARG);
  header* h = c.s->hdr();
  if (server_gone(h)) return c.fail(VK_E_NO_KERNEL);
  std::vector<int> tags(size_t(n), -1);
  for (;;) {
    uint32_t wake_seen;
    {
      guard g(*c.s);
      if (g.error() != 0) return c.fail(g.error());
      if (load(h->state) != STATE_READY) return c.fail(VK_E_NO_KERNEL);
      if (load(c.t->stop) != 0) return c.fail(VK_E_STOPPED);
      for (int i = 0; i < n; ++i) {
        if (vk_ref_is_none(refs[i])) continue;  // an empty entry never changes
        int k = tags[size_t(i)] >= 0 ? tags[size_t(i)] : find_tag(*c.s, refs[i]);
        tag_rec* t = k < 0 ? nullptr : tag_at(*c.s, uint32_t(k));
        uint32_t* seen = k < 0 ? nullptr : seen_at(*c.s, c.slot, uint32_t(k));
        if (t == nullptr || seen == nullptr) return c.fail(k < 0 ? VK_E_TAG : VK_E_DAMAGED);
        tags[size_t(i)] = k;
        uint32_t now = load(t->changes);
        if (now != *seen) {
          if (int rc = read_value(*c.s, *t, value)) return c.fail(rc);
          *seen = now;
          *index = i;
          return 0;
        }
      }
      if (!wait) return c.fail(VK_E_NO_CHANGE);
      for (int k : tags)
        if (k >= 0) tag_at(*c.s, uint32_t(k))->watchers |= uint64_t(1) << c.slot;
      wake_seen = load(c.t->wake);
    }
    // A change that comes within the spin is caught without sleeping, and its changer, seeing
    // `sleeping` still 0, makes no futex wake either. The mutex is not held while spinning.
    if (spin_for_change(c.slot, &c.t->wake, wake_seen)) continue;
    // `sleeping` is set before the wake counter is looked at again, and a changer bumps the counter
    // before it looks at `sleeping` (both in one total order): one of the two sees the other, so no
    // wake is lost. The futex wait itself compares the counter once more.
    std::atomic_ref<uint32_t>(c.t->sleeping).store(1u, std::memory_order_seq_cst);
    if (std::atomic_ref<uint32_t>(c.t->wake).load(std::memory_order_seq_cst) == wake_seen)
      vk_futex_wait(&c.t->wake, wake_seen, SLEEP_MS);
    store(c.t->sleeping, 0u);
    const bool woken = load(c.t->wake) != wake_seen;
    // A dead server wakes nobody: it is looked for only when the sleep ended without a wake.
    if (!woken && h->server_pid != 0 && !process_alive(h->server_pid)) return c.fail(VK_E_NO_KERNEL);
  }
}

}  // namespace

vk_value vk_text_value(const char* text) {
  vk_value v;
  v.type = VK_MESSAGE;
  v.text = const_cast<char*>(text);  // writes only read from it
  size_t n = text ? std::strlen(text) : 0;
  v.length = uint16_t(n > 0xFFFF ? 0xFFFF : n);
  v.capacity = v.length;
  return v;
}

int vk_read(int16_t task, const vk_ref* refs, int n, vk_value* values) {
  call c(task);
  if (!c.ok()) return -1;
  if (!refs_ok(refs, n) || values == nullptr) return c.fail(VK_E_ARG);
  guard g(*c.s);
  if (g.error() != 0) return c.fail(g.error());
  std::vector<tag_rec*> tags;
  if (int rc = resolve(*c.s, refs, n, &tags)) return c.fail(rc);
  for (int i = 0; i < n; ++i)
    if (int rc = read_value(*c.s, *tags[size_t(i)], &values[i])) return c.fail(rc);
  return 0;
}

int vk_write(int16_t task, const vk_ref* refs, int n, const vk_value* values) {
  if (values == nullptr) return vk_write_quiet(task, refs, n, values);  // refused as a bad argument
  return do_write(task, refs, n, values, true);
}

int vk_write_quiet(int16_t task, const vk_ref* refs, int n, const vk_value* values) {
  if (values == nullptr) {
    call c(task);
    return c.ok() ? c.fail(VK_E_ARG) : -1;
  }
  return do_write(task, refs, n, values, false);
}

int vk_announce(int16_t task, const vk_ref* refs, int n) { return do_write(task, refs, n, nullptr, true); }

int vk_tag_types(const vk_ref* refs, int n, int16_t* types) {
  segment* s = current();
  if (s == nullptr) return -1;
  if (!refs_ok(refs, n) || types == nullptr) {
    set_process_error(VK_E_ARG);
    return -1;
  }
  guard g(*s);
  if (g.error() != 0) {
    set_process_error(g.error());
    return -1;
  }
  int rc = 0;
  for (int i = 0; i < n; ++i) {
    int k = find_tag(*s, refs[i]);
    tag_rec* t = k < 0 ? nullptr : tag_at(*s, uint32_t(k));
    types[i] = t ? t->type : int16_t(-1);
    if (t == nullptr) rc = -1;
  }
  if (rc != 0) set_process_error(VK_E_TAG);
  return rc;
}

int vk_wait(int16_t task, const vk_ref* refs, int n, int* index, vk_value* value) {
  return do_wait(task, refs, n, index, value, true);
}

int vk_poll(int16_t task, const vk_ref* refs, int n, int* index, vk_value* value) {
  return do_wait(task, refs, n, index, value, false);
}
