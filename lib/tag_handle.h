// Tag handles: a tag of the kernel's real-time database tied to a local variable of the program,
// each with a type of its own, with the conversions between them. The historians use one per
// database alias so that the alias's connection text can be changed at run time through a
// message tag; the archive's text stays as the default when the tag cannot be read.
//
// Local types are the kernel's tag types: VK_DIGITAL and VK_ANALOG (int16_t), VK_FLOAT (double),
// VK_MESSAGE (a character buffer of local size + 1 bytes: the text and its NUL), VK_LONG (int32_t).
// Mailbox tags are never read or written through a handle.
// The historians bind message tags with tag_bind_text and read them with tag_refresh; the rest is
// kept for the library's other users, none of the historians calls it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/kernel.h"

struct tag_handle {
  vk_ref ref{0xFFFF, 0xFFFE};  // unbound while the first half is -1
  int16_t local_type = VK_MESSAGE;
  int16_t local_size = 0;      // text local values: characters the buffer takes besides its NUL
  void* local = nullptr;       // the caller's variable, owned by the caller
};

// Sources and targets of tag_get_* and tag_put_*.
inline constexpr int TAG_KERNEL = 1;
inline constexpr int TAG_LOCAL = 2;
inline constexpr int TAG_EITHER = 3;  // source: the kernel when bound, else local; target: both

// Write flags.
inline constexpr int TAG_WRITE_QUIET = 4;   // write without announcing, through the quiet write
inline constexpr int TAG_WRITE_LOCKED = 8;  // under the kernel lock, announcing the change after it

// Texts read from a message tag by a refresh: at most this many characters.
inline constexpr size_t tag_refresh_text_max = 80;

void tag_handle_init(tag_handle* h, void* local, int16_t local_type, int16_t local_size);
bool tag_is_bound(const tag_handle* h);

// Binds to the reference in the first 32 bits of record (a task-archive row: u16 type, u16
// index, little-endian), or unbinds without a record, then refreshes; when the refresh fails the
// local value takes the default text. Returns the refresh's result.
int tag_bind_text(int16_t task, tag_handle* h, const uint8_t* record, const char* default_text);
int tag_bind_number(int16_t task, tag_handle* h, const vk_ref* ref, double default_number);

// Reads the tag into the local value (message tags as text of at most 80 characters, others as a
// number). 0, or -1 with the local value unchanged.
int tag_refresh(int16_t task, tag_handle* h);

// The tag's kernel type; -1 without a handle or when the kernel does not know the tag.
int tag_type(const tag_handle* h);

// The tag's value as a number (0 and -1 on failure), or as a text into buffer (size bytes: at
// most size - 1 characters and a NUL; empty on failure).
int tag_read_double(int16_t task, const tag_handle* h, double* out);
int tag_read_text(int16_t task, const tag_handle* h, char* buffer, size_t size);
// One kernel read of one tag into the caller's record.
int tag_read_raw(int16_t task, vk_ref ref, vk_value* value);

int tag_get_double(int16_t task, const tag_handle* h, int source, double* out);
int tag_get_text(int16_t task, const tag_handle* h, int source, char* buffer, size_t size);

// Converts to the tag's kernel type and writes it: the kernel's result, or -1 when unbound or the
// tag is a mailbox or unknown.
int tag_write_double(int16_t task, const tag_handle* h, double value, int flags);
int tag_write_text(int16_t task, const tag_handle* h, const char* text, int flags);
int tag_put_double(int16_t task, tag_handle* h, double value, int target, int flags);
int tag_put_text(int16_t task, tag_handle* h, const char* text, int target, int flags);

void tag_set_local_double(tag_handle* h, double value);
void tag_set_local_text(tag_handle* h, const char* text);
// The local value as a kernel value record (its text points into the local buffer).
void tag_local_value(const tag_handle* h, vk_value* out);

// Drops every message waiting in the handle's mailbox tag with the other tasks' wake-ups held;
// offered by the library, called by no historian.
void tag_mailbox_drain(int16_t task, const tag_handle* h);
