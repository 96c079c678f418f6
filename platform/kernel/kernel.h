// The suite's kernel as our historians see it: task registry, real-time database of typed tags,
// mailboxes, the kernel lock, stop flags, waits on tag changes, a clock and a small environment.
//
// The kernel lives in one shared-memory segment per application, created by the kernel server
// (tools/kernel_server.cc) from its configuration. A process reaches it through the free functions
// below; the first call attaches to the segment that VQKERNEL_SEGMENT names, unless the process
// attached explicitly or made a private kernel (unit tests).
//
// Results are 0 on success and -1 on failure unless said otherwise; after a failure vk_last_error
// gives the error number (VK_E_*). Each operation is one call under the segment's own mutex; groups
// of calls that must not interleave with other tasks are bracketed by vk_lock and vk_unlock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/kernel/kernel_config.h"
#include "platform/kernel/mbx_msg.h"
#include "platform/kernel/tag_ref.h"

// Tag types.
enum : int16_t {
  VK_DIGITAL = 0,  // 16-bit value
  VK_ANALOG = 1,   // 16-bit value
  VK_FLOAT = 2,    // 8-byte float
  VK_MESSAGE = 3,  // text with a capacity and a length
  VK_LONG = 4,     // 32-bit value
  VK_MAILBOX = 5,  // FIFO of messages
};

// Error numbers of vk_last_error. 36 is the one the callers test for.
enum : int {
  VK_OK = 0,
  VK_E_EMPTY = 36,       // mailbox empty
  VK_E_NO_KERNEL = 40,   // no segment attached, it could not be opened, or the kernel stopped
  VK_E_DAMAGED = 41,     // an offset, length or count in the segment is out of range
  VK_E_TASK = 42,        // not a task registered by this process
  VK_E_NOT_ALLOWED = 43, // register: the name is not a configured task, or is registered already
  VK_E_TAG = 44,         // no such tag
  VK_E_TYPE = 45,        // the tag's type does not fit the operation
  VK_E_ARG = 46,         // bad argument (null pointer, count out of range, ...)
  VK_E_MBX_FULL = 47,    // the mailbox holds its most messages, or no message slot is free
  VK_E_HEAP_FULL = 48,   // no room for the body in the segment's body allocator
  VK_E_TOO_BIG = 49,     // body longer than 65535 bytes
  VK_E_BUFFER = 50,      // take: the body does not fit the caller's buffer (the message stays)
  VK_E_NOT_HELD = 51,    // release of the kernel lock by a task that does not hold it
  VK_E_STOPPED = 52,     // a wait ended because the task's stop flag is set
  VK_E_NO_CHANGE = 53,   // poll: no listed tag changed
  VK_E_DEST = 54,        // send: the destination task is not registered or does not own the mailbox
  VK_E_SYSTEM = 55,      // an operating-system call failed
};

inline constexpr size_t VK_TEXT_SIZE = 256;    // task texts: description, CT directory, arguments
inline constexpr size_t VK_NAME_SIZE = 32;     // task names, environment names
inline constexpr int VK_MAX_TASKS = 64;
inline constexpr uint32_t VK_MAX_BODY = 65535;
inline constexpr int VK_MAX_REFS = 4096;       // most references in one call

// A tag's value. Reads and waits set type and the field of that type; writes take the field of the
// tag's own type. Message texts are always copied: a read copies at most capacity bytes into text
// (adding a NUL only when length < capacity), a write copies length bytes from text (cut to the
// tag's capacity). The kernel never keeps the caller's pointer.
struct vk_value {
  int16_t type = -1;
  int16_t i16 = 0;          // VK_DIGITAL, VK_ANALOG
  int32_t i32 = 0;          // VK_LONG; VK_MAILBOX: messages waiting
  double f64 = 0;           // VK_FLOAT
  char* text = nullptr;     // VK_MESSAGE: the caller's buffer (read) or text (write)
  uint16_t capacity = 0;    // VK_MESSAGE: room of text in bytes
  uint16_t length = 0;      // VK_MESSAGE: text length
};

// A value record for writing a text (the kernel only reads from it).
vk_value vk_text_value(const char* text);

// The clock: ms counts milliseconds and wraps; high holds the upper 32 bits of the same count.
struct vk_time {
  uint32_t ms = 0;
  uint32_t high = 0;
};

// What vk_mbx_discard dropped.
struct vk_discard_info {
  uint32_t length = 0;
  uint32_t id = 0;
};

// An error number with what it means ("error 36: mailbox empty").
std::string vk_error_words(int error);

// Why vk_register(name) failed, in words: no segment named, no kernel server at that name, the
// name not a configured task, or the task running already.
std::string vk_register_failure(const char* name);

// ---- Attaching ----

// Attaches the process to the named segment (a POSIX shared-memory name such as "/vqk-plant").
// Returns 0 or an error number. Replaces a previous attachment.
int vk_attach(const char* segment_name);

// Attaches to the segment that VQKERNEL_SEGMENT names. Returns 0 or an error number.
int vk_attach_default();

// Makes a private kernel for this process alone, built from config in an anonymous mapping (the same
// structures as the shared segment). Returns 0 or an error number, and with error text in *error.
int vk_create_private(const vk_config& config, std::string* error = nullptr);

// Drops the attachment (a private kernel is freed).
void vk_detach();

// ---- Operations (the ordinal of each in the kernel interface in brackets) ----

int16_t vk_register(const char* name, const char* description);                // [15] task or -1
int vk_leave(int16_t task);                                                      // [21]
int vk_status_tag(int16_t task, vk_ref* out);                                    // [73]
int vk_message_tag(int16_t task, vk_ref* out);                                   // [74]
int vk_task_description(int16_t task, char* buf, size_t size);                   // [75]
int vk_ct_directory(int16_t task, char* buf, size_t size);                       // [76]
int vk_argument_text(int16_t task, char* buf, size_t size);                      // [77]
int vk_environment(const char* name, char* buf, size_t size);                    // [102]

// Whether the task numbered other is registered now: 1 yes, 0 no (a number no task has counts as
// not registered); -1 on failure. A task that died is dropped by the server's sweep, and from then on
// counts as not registered.
int vk_task_registered(int16_t task, int16_t other);

// [9] 0 run on, nonzero stop (1 as set by the control tool); -1 when the task or kernel is gone.
int vk_stop_flag(int16_t task);
// Sets the stop flag of a task of this process and wakes its wait, as the control tool's stop does,
// taking no lock and allocating nothing, so that a signal handler may call it.
int vk_stop_self(int16_t task);

// [32] take the kernel lock; a task that holds it may take it again (counted), and only the
// outermost [8] release frees it. A holder that dies is recovered by the next taker.
int vk_lock(int16_t task);
int vk_unlock(int16_t task);                                                     // [8]

// [12] [18] read, write n tags. A write of several tags is one step for other tasks.
int vk_read(int16_t task, const vk_ref* refs, int n, vk_value* values);
int vk_write(int16_t task, const vk_ref* refs, int n, const vk_value* values);

// [26] types of n tags; -1 for an unknown tag (and the result is then -1).
int vk_tag_types(const vk_ref* refs, int n, int16_t* types);

// [24] waits until one of the n tags changed since this task last saw it; *index is the lowest
// changed entry and *value its new value (a mailbox: its count). A change that came between two waits
// is reported by the next wait. -1 with VK_E_STOPPED when the stop flag is set, VK_E_NO_KERNEL when
// the kernel stops. [7] the same test without waiting: -1 with VK_E_NO_CHANGE when nothing changed.
int vk_wait(int16_t task, const vk_ref* refs, int n, int* index, vk_value* value);
int vk_poll(int16_t task, const vk_ref* refs, int n, int* index, vk_value* value);

// [14] error number of the task's last failed call (of this process for calls without a task).
int vk_last_error(int16_t task);

// [64] messages waiting in a mailbox.
int vk_mbx_count(int16_t task, vk_ref mbx, int* count);

// [65] copies up to max waiting headers, oldest first, without taking the messages (body null).
int vk_mbx_peek(int16_t task, vk_ref mbx, mbx_msg* headers, int max, int* copied);

// [66] takes the oldest message: the caller sets header->body and header->size first; the rest of
// the header is filled in. VK_E_EMPTY when none waits; VK_E_BUFFER (message kept) when it is too long.
int vk_mbx_take(int16_t task, vk_ref mbx, mbx_msg* header);

// [104] puts a message (header->body, header->length) into the mailbox of dest_task. The kernel
// copies the body and stamps the sender with task. A full mailbox or allocator is an error.
int vk_send(int16_t task, int16_t dest_task, vk_ref mbx, const mbx_msg* header);

// [29] the clock.
int vk_clock(vk_time* out);

// ---- Client-side operations, called only by library functions that no historian path reaches ----

// [35] writes like vk_write but does not announce the change to waiting tasks.
int vk_write_quiet(int16_t task, const vk_ref* refs, int n, const vk_value* values);
// [37] announces a change of n tags to the tasks that wait on them.
int vk_announce(int16_t task, const vk_ref* refs, int n);
// [48] sets option (VK_OPT_HOLD_WAKES) to on (0/1); returns the option's previous state, or -1.
// While it is on, the task's writes and puts do not wake other tasks; turning it off wakes them.
inline constexpr int VK_OPT_HOLD_WAKES = 1;
int vk_set_option(int16_t task, int option, int on);
// [50] the registered name of the task.
int vk_task_name(int16_t task, char* buf, size_t size);
// [67] puts a message into a mailbox whatever task owns it.
int vk_put(int16_t task, vk_ref mbx, const mbx_msg* header);
// [103] drops the oldest message of a mailbox that owner (a task number, or 0 for any) owns; 0 when
// one was dropped, -1 with VK_E_EMPTY when none waits.
int vk_mbx_discard(int16_t task, int16_t owner, vk_ref mbx, vk_discard_info* info);
