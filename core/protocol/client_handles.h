// Client handles: 32-bit numbers that clients hold for sessions and statements, the slot of the
// record in the handle table in the high 16 bits and a random salt of the handle's own in the low
// 16, so that a restarted historian refuses the handles of an earlier run and a guessed handle
// names no live record. Handle 0 is never issued.
#pragma once

#include <cstdint>

using client_handle = uint32_t;

inline constexpr uint16_t HANDLE_TABLE_STEP = 500;
inline constexpr uint32_t HANDLE_TABLE_MAX = 65500;

// The new handle of the record (whose first 8 bytes are its type tag); 0 when no slot can be had
// (every slot in use, or no memory): the caller answers status 3, HSMAXOPENS.
client_handle handle_alloc(void* record);
// Empties the handle's slot (a handle of another run or a slot out of range changes nothing).
void handle_release(client_handle handle);
// Empties the slot that holds the record, whatever the reason the record goes away.
void handle_release_record(const void* record);
// The record of a handle, or null with *error_key set to ERR_HISTORIAN_RESTARTED or ERR_CORRUPT_HANDLE.
void* handle_lookup(client_handle handle, const char** error_key);
// The slot that the next handle_alloc will take.
int handle_next_slot();
// The slot of a handle (its high 16 bits).
inline int handle_slot(client_handle handle) { return static_cast<int>(handle >> 16); }
int handle_table_grow(uint32_t n);
void handle_table_free();
