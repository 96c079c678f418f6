// File slots: the files that open tables hold, bounded by the file budget (-F, 40..200), each
// slot with the time its table took it and last used it. Which table gives up its slot when a new
// one needs room, and the periodic close, are the database's (engine_database.h).
#pragma once

#include <cstdint>

struct open_table;

// Files free in the slots, the slot table made at its first use.
int file_slots_free();
// The slot of the least recently used table that may give up its files (neither the slot taken
// last nor a catalogue's), or -1.
int file_slot_victim();
// The table that holds the slot (null for a free slot or one not yet used).
open_table* file_slot_table(int slot);
// Whether the slot is taken.
bool file_slot_taken(int slot);
// Takes a free slot for the files: its number, or -1 when every slot is taken.
int take_file_slot(int files);
// Whether the slot's table took it more than the seconds before now (false for no such slot).
bool file_slot_older_than(int slot, int64_t now, int64_t seconds);
void free_file_slot(int slot);
// The slot's last use; its first use gives it to the table.
void touch_file_slot(open_table* table, int slot);
// Files still available and the slot table size (tests).
int file_slots_available();
int file_slot_count();
// Back to no slot table (tests; every context must be closed).
void file_slots_reset();
