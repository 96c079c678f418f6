// The dBASE engine's options and its library: the option setters (reached through sv_option from
// the alias loader's pass over the options), and the start and stop of the xBase library.
#pragma once

#include <string>

#include "core/backend/backend.h"
#include "platform/xbase/xbase.h"

// The library's settings record of the engine (made at the library's start, sv_kit_init).
XbaseSettings* engine_kit();

// -F n: file budget, clamped to 40..200; read once, at the first file slot.
void sv_set_max_files(int files);
// -M: flush every change, and the library commits every file write.
void sv_set_write_through(int on);
// -dbase: new user data files end ".dbf".
void sv_set_dbf_ext(int on);
// Applies the back-end options of an alias's option text: -F/-f n, -M/-m and -C/-c without a
// value, -dbase, -V/-v n. Other options are left to their owners.
void engine_apply_options(const char* text);
// sv_option (core/backend/backend.h) applies one option of the option list the same way;
// letters that are not the engine's are ignored.

// +1: starts the library at the first call (the engine's settings made) and counts; -1: stops
// the library and sets the count to 0.
void sv_kit_init(int direction);
