// The trigger table and the wait step of the event loop.
#include "core/base/trigger_table.h"

#include <algorithm>
#include <new>

#include "core/base/task_state.h"

trigger_table& triggers() {
  static trigger_table table;
  return table;
}

// Both new arrays, of count + n + 1 entries, are built before the table is touched, so running out
// of memory leaves it unchanged. At the front the old entries move up by n. For example, count 3
// and n 2 give 6 entries: the old ones land at 2 to 4, 0 and 1 are empty, and 5 stays the empty
// end entry.
bool trigger_table_grow(int mode, int n) {
  trigger_table& t = triggers();
  if (n < 0) return false;
  size_t old_count = static_cast<size_t>(t.count);
  size_t size = old_count + static_cast<size_t>(n) + 1;
  std::vector<vk_ref> refs;
  std::vector<trigger_callback> callbacks;
  try {
    refs.assign(size, VK_NO_REF);
    callbacks.assign(size, nullptr);
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t offset = mode == TRIGGER_AT_FRONT ? static_cast<size_t>(n) : 0;
  for (size_t i = 0; i < old_count && i < t.refs.size(); ++i) {
    refs[offset + i] = t.refs[i];
    callbacks[offset + i] = t.callbacks[i];
  }
  t.refs = std::move(refs);
  t.callbacks = std::move(callbacks);
  t.count += n;
  return true;
}

// The scan stops at the first empty entry, so the duplicate check covers only the filled entries
// before it. Emptiness is judged by the type field alone. Reaching count means no entry is free.
int trigger_register(vk_ref ref, trigger_callback callback) {
  trigger_table& t = triggers();
  if (ref.type == VK_NO_REF.type) return -1;
  int i = 0;
  for (; i < t.count && t.refs[i].type != VK_NO_REF.type; ++i) {
    if (t.refs[i] == ref) return -1;
  }
  if (i >= t.count) return -1;
  t.refs[i] = ref;
  t.callbacks[i] = callback;
  return i;
}

// The count drops to the first empty entry, and any filled entries after it are no longer waited
// on. The arrays keep their size unless the count becomes 0.
void trigger_table_trim() {
  trigger_table& t = triggers();
  int first_empty = 0;
  while (first_empty < t.count && t.refs[first_empty].type != VK_NO_REF.type) ++first_empty;
  t.count = first_empty;
  if (t.count == 0) trigger_table_free();
}

void trigger_table_free() {
  trigger_table& t = triggers();
  t.refs.clear();
  t.refs.shrink_to_fit();
  t.callbacks.clear();
  t.callbacks.shrink_to_fit();
  t.waiting.clear();
  t.waiting.shrink_to_fit();
  t.count = 0;
  t.mailbox_count = 0;
}

// n is clamped to 0..count, so a larger n never reads past the end entry.
int32_t wait_step(int kind, int n) {
  trigger_table& t = triggers();
  int16_t task = hist_task().task_number;
  n = std::clamp(n, 0, t.count);
  int index = -1;
  vk_value value;
  // An empty table still passes its end entry, so that the wait sleeps until the stop flag.
  const vk_ref end_entry = VK_NO_REF;
  const vk_ref* refs = t.refs.empty() ? &end_entry : t.refs.data();
  int result = kind == POLL_FOR_CHANGE ? vk_poll(task, refs, n, &index, &value)
                                       : vk_wait(task, refs, n, &index, &value);
  if (result == -1) {
    const int error = vk_last_error(task);
    if (error == VK_E_NO_KERNEL) t.kernel_gone = true;
    return error;
  }
  // The stop flag is checked only after a successful wait or poll, and before any callback, so a
  // stop request runs no callback.
  if (vk_stop_flag(task) == 1) return -1;
  // An index outside 0..n-1, or an entry without a callback, counts as handled and returns 0.
  if (index < 0 || index >= n || t.callbacks[index] == nullptr) return 0;
  return t.callbacks[index](&value, index);
}
