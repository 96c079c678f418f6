// The pieces of the mailbox client library that the historians themselves use: the sending of a
// long message in pieces, and the zeroing memory pair behind it. The pair is offered on its own
// too, kept for the library's other users; the core joins long requests in a buffer of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/kernel.h"

// A zero-filled heap block, or null when memory is short. hs_free accepts null.
void* hs_alloc(size_t size);
void hs_free(void* block);

// Sends the body that header.body addresses (total bytes, more than 60000) to dest_task's mailbox
// as mbx_segment pieces, all under one kernel lock so no other message of the task interleaves.
// Every other header field goes unchanged. 0 when every piece went, else the kernel's error number of
// the failed send (no further piece is sent); -1 when the piece buffer cannot be had (nothing sent).
int hs_send_chunked(int16_t own_task, int16_t dest_task, vk_ref mailbox, mbx_msg header, uint32_t total);

// The same through the kernel's put (the client side, into a mailbox whatever task owns it).
int hs_put_chunked(int16_t own_task, vk_ref mailbox, mbx_msg header, uint32_t total);
