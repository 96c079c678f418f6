// The request being served and its reply: one reply buffer with the reply head at its start, the
// rules for when a reply goes out and with which status, and error replies sent at once.
//
// A handler's reply, in order: reply_reserve(bytes of data), then reply_cursor() (writes an empty
// success head unless a head was written) or a head of its own (reply_put_status,
// reply_backend_error), data written from the cursor (at most reply_room() bytes, through a
// wire_writer), then send_reply(id, end of data). The reply buffer shares text-buffer slot 0 with the
// request body: a handler takes what it needs from the body before its first reply write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/kernel.h"

struct SVSESS;
struct HSOPEN;

// The request being served: its header and the mailbox it came from. Outside a request the
// reply mailbox is -1:-1, so nothing sends a reply.
struct current_request_state {
  mbx_msg header{};
  vk_ref mailbox = VK_NO_REF;
};
current_request_state& current_request();
// Makes the header the current request, and forgets the id last answered by an error reply (an
// earlier request's error reply never silences this one's normal reply).
void set_current_request(const mbx_msg& header, vk_ref mailbox);
// Back to "no request" (reply mailbox -1:-1), for the polls between requests.
void clear_current_request();

// The number of data bytes the handler will write after the reply head (used by the next
// allocation only).
void reply_reserve(uint32_t size);
// On: replies are built in the error replies' buffer, so that the body of the request being served
// (in the request buffer) stays whole while an earlier request is answered; off: back as before.
void reply_in_error_buffer(bool on);
// The reply buffer with room for size bytes plus the reservation; null when memory ran out.
uint8_t* reply_alloc(uint32_t size);
// Writes the reply head at the buffer start: status -1 derives the status from the back-end's
// status of db_error (0 for no error); the error is carried only for statuses 17 to 24; a status
// other than 0 puts the prefix "%4s(%d,%ld) " before the text. Returns the status, or -1 when no
// buffer could be had.
int16_t reply_put_status(int32_t db_error, const char* text, int function, int16_t status);
// Where the handler's data begins; writes an empty success head first when none was written since
// the last send. Null when no buffer could be had.
uint8_t* reply_cursor();
// Bytes of room from the cursor to the end of the reply buffer (writing the empty head first, as
// reply_cursor does, so the two may be called in either order).
size_t reply_room();
// Sends the reply built in the buffer (end: the end of the data). No reply for message id 0, an id
// already answered by an error reply, or a reply mailbox of -1:-1. Bodies over 60000 bytes go in
// pieces. 0, or -1 after a failed send (reported with ERR_WRITEMBX).
int send_reply(uint32_t id, const uint8_t* end);
// An error reply at once for the header (suppressed only by the -1:-1 reply mailbox, so message id 0
// still gets it); the id counts as answered.
void send_error_reply(const mbx_msg& header, int16_t status, int32_t db_error, const char* text);
// The error reply for the current request (not for FNC_HS_EXEC, whose handler reports its errors in
// its own reply) and the request error line of the log.
void report_request_error(int16_t status, int32_t db_error, const char* text);
// "%s %s\n" (time, text) to the log at log level >= level and to standard output at console level
// >= level.
void trace_line(int level, const char* text);
// The status of the reply being built (0 when no head with a status was written).
int16_t reply_current_status();
