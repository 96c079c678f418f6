// The dBASE engine's own entries beside the back-end interface: its option setters (called by the
// alias loader from the alias's back-end options), the start and stop of the xBase library, the
// select-list describe and the duplicate-key detail.
#pragma once

#include <string>

#include "core/backend/backend.h"

// -F n: file budget, clamped to 40..200; read once, at the first file slot.
void sv_set_max_files(int files);
// -M: flush every change, and the library commits every file write.
void sv_set_write_through(int on);
// -dbase: new user data files end ".dbf".
void sv_set_dbf_ext(int on);
// Applies the back-end options of an alias's option text: -F/-f n, -M/-m and -C/-c without a
// value, -dbase, -V/-v n. Other options are left to their owners.
void engine_apply_options(const char* text);
// One option of the option list with its value (null when it has none), as the alias loader's
// pass over the options hands it out; letters that are not the engine's are ignored.
void engine_apply_option(char letter, const char* value);

// +1: starts the library at the first call (the engine's settings made) and counts; -1: stops
// the library and sets the count to 0.
void sv_kit_init(int direction);

SVDA* sv_describe_select(SVSESS* session, char* text);
// The duplicate detail of the last failure into buffer, or null (Part of the log line).
std::string* sv_duplicate_detail(std::string* buffer);
