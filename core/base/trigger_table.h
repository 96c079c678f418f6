// The trigger table: the kernel tags on which the event loop waits, each with the callback that runs
// when it changes. Entries stand in this order once loading is done: the alias control tags, the
// minute tag, then the request mailboxes. The entry after the last one always holds -1:-1.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/kernel.h"

// A callback receives the changed tag's new value and the index of its entry.
using trigger_callback = int32_t (*)(const vk_value* value, int index);

struct trigger_table {
  std::vector<vk_ref> refs;                 // count + 1 entries
  std::vector<trigger_callback> callbacks;  // count + 1 entries
  int count = 0;
  int alias_entries = 0;  // the count right after the alias table was loaded
  int mailbox_count = 0;  // the mailboxes are the last mailbox_count entries
  std::vector<int32_t> waiting;  // one counter per request mailbox, in mailbox order
  bool kernel_gone = false;      // a wait found the kernel stopped or its server's process dead
};

// The process-wide trigger table.
trigger_table& triggers();

enum : int { TRIGGER_AT_FRONT = 0, TRIGGER_AT_END = 1 };

// Adds n empty entries at the end or at the front. False when memory ran out (F_NO_MEMORY for the
// caller); the table is then unchanged.
bool trigger_table_grow(int mode, int n);

// Stores the pair in the first empty entry and returns its index; -1 when the reference is no tag,
// is already in the table, or no empty entry is left.
int trigger_register(vk_ref ref, trigger_callback callback);

// Cuts the count at the first empty entry; a table left with no entries is freed.
void trigger_table_trim();

// Frees both arrays; the count and the mailbox count become 0.
void trigger_table_free();

enum : int { WAIT_FOR_CHANGE = 10, POLL_FOR_CHANGE = 11 };

// One wait (WAIT_FOR_CHANGE) or poll (POLL_FOR_CHANGE) over the first n entries, then the callback of
// the entry that changed. Returns the callback's result, -1 when the stop flag is 1, or the kernel's
// error number when the kernel call failed (no callback then). A wait that finds the kernel gone
// (VK_E_NO_KERNEL) also sets the table's kernel_gone, which ends the event loop.
int32_t wait_step(int kind, int n);
