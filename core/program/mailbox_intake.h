// Intake of requests: when a request mailbox changes, every waiting message of it and the
// mailboxes after it is taken (headers copied 100 at a time under the kernel lock), long EXEC
// requests are joined from their pieces, each complete request is dispatched, and the alias control
// tags and the minute tag are polled between two requests.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"

inline constexpr int MAILBOX_HEADER_BATCH = 100;

// Trigger callback of every request mailbox; 0, or -1 when it stopped early (stop flag, kernel lock
// refused). Messages still waiting then are served at the next change or the next call.
int32_t on_mailbox(const vk_value* value, int index);

// Adds a request mailbox at the end of the trigger table with on_mailbox as its callback; the
// entry's index, or -1 (no tag, a duplicate, no memory).
int mailbox_add_request(vk_ref mailbox);

// Counts the waiting messages of the mailbox entries from index on and copies their headers;
// 0 or -1.
int mailbox_scan(int index, int* total);
