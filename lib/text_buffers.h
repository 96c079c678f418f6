// The text-buffer table: numbered, growable, process-wide heap texts in which the core builds request
// bodies, replies and SQL texts and the back-ends build SQL texts and row images. Callers choose the
// slot numbers; a slot keeps its memory from one use to the next and only grows, until
// textbuf_free_all.
//
// A slot's length counts the terminating NUL for texts built with textbuf_append (an empty text has
// length 1), is 0 after textbuf_reset, and counts plain bytes after textbuf_append_bytes. Capacities
// are whole multiples of 1024. A pointer returned here stays valid only until the next operation that
// may reallocate that slot.
// textbuf_append_bytes, textbuf_text, textbuf_length, textbuf_sync_length and textbuf_slot_count
// are kept for the library's other users; none of the historians calls them.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest slot number: slot + 5 must fit the table's signed 16-bit slot count.
constexpr int textbuf_max_slot = 32767 - 5;

// Empties the slot's text (first byte NUL, length 0) with a capacity of at least n; never shrinks.
// Returns the text, or null when memory ran out (the slot is then left empty).
char* textbuf_reset(int slot, uint32_t n);

// Appends a text at the end of the slot's text; a null text empties it and sets the length to 1.
// Returns the whole text, or null when memory ran out.
char* textbuf_append(int slot, const char* text);

// Appends count raw bytes after the slot's length. Returns where they were put, or null when memory
// ran out. The block may be filled exactly, leaving no room for a NUL.
char* textbuf_append_bytes(int slot, const void* bytes, uint32_t count);

// Getters and setters: a slot outside the table gives null or 0 and is never created by them.
char* textbuf_text(int slot);
uint32_t textbuf_length(int slot);
uint32_t textbuf_capacity(int slot);
// Sets the length to the text's string length + 1, after a caller wrote into the text directly.
void textbuf_sync_length(int slot);
void textbuf_set_length(int slot, uint32_t length);

// Frees every slot and the table (once, at shutdown).
void textbuf_free_all();

// The number of slots in the table (for tests and traces).
int textbuf_slot_count();
