// Code pages and double-byte text, kept for the library's other users; none of the historians
// calls these. This host has no console or ANSI code pages: the ANSI code page is VQCODEPAGE's
// number, 1252 when it is not set, and no console translation table is ever built.
#pragma once

#include <cstdarg>

// Reads VQCODEPAGE; double-byte mode is on for 932, 936, 949 and 950. 0, or -1 when it is not set.
int codepage_init();
// VQCODEPAGE as a number into *number: 0, or -1 when it is not set.
int codepage_env(int* number);
int codepage_ansi();
// Console code-page step of the catalogue start: nothing to set on this host.
void console_codepage_setup();

void dbcs_set_mode(bool on);
bool dbcs_mode();
int dbcs_is_lead(const char* position);
int dbcs_char_len(const char* position);
void dbcs_upper(char* text);
void dbcs_lower(char* text);
const char* dbcs_prev_char(const char* start, const char* position);
int dbcs_prev_len(const char* start, const char* position);

// Appends formatted text to the debug trace file ($TMPDIR or /tmp, idebug.out), replaced at the
// first use of a process; nothing when it cannot be made.
void debug_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* fixed_text();
void msgcat_set_standalone(int flag);
