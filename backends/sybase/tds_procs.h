// Plain statements as temporary stored procedures: the procedure slots, names and texts, their
// creation on the server and their drop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "backends/sybase/tds_backend.h"

// A free procedure slot, taken round-robin over the process's 8192; -1 when all are taken.
int sv_take_slot();
// Frees the slot a procedure name holds (nothing for a name without one).
void sv_release_slot(const std::string& name);
// A new procedure name for the session with a slot of its own; false when no slot is free.
bool sv_proc_name(const tds_session* s, std::string* name);
// The slot a name holds, or -1.
int tds_slot_of(const std::string& name);
// The text with each '?' marker as form ("@%d" or "'@%d'") with its number from 1.
std::string sv_param_markers(const char* text, const char* form);
// "( @1 int, @2 char(10) )"; false for a type without name.
bool sv_param_list(const SVDA* params, std::string* out);
// The server's name of a type ("int", "varchar(LENGTH)" in buffer); null for a type without one.
const char* sv_server_type_name(int32_t type, int length, char* buffer, size_t size);
// "create proc NAME [LIST] as begin TEXT\n end", a DML statement returning -150 when it changed no
// row; TEXT may end in a "--" comment.
std::string sv_proc_text(const tds_cursor* c, const std::string* list);
// Creates the procedure; 2729 (the name exists) takes another name. 0 or -1.
int sv_send_ddl(tds_session* s, const std::string& name, const std::string& text, int function);
// Takes a name, sends the procedure text made for it and keeps the name; another name after a
// failure, up to ten. 0, or -1 with the slot released and the name empty.
int tds_create_named(tds_session* s, std::string* name, int function, const char* statement,
                     const std::function<std::string(const std::string&)>& text_for);
// Test hooks: every slot free and the round-robin cursor back at 0.
void tds_slots_reset();
// "drop proc NAME"; a missing procedure counts as dropped. 0 or -1 (reported with the function).
int sv_drop_proc(int function, tds_session* s, const std::string& name, const char* text);
