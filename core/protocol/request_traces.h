// The request traces of -L and -V: one line per request, statement texts wrapped for the log, and
// the row and descriptor dumps of trace level 3 (what a client sent into a descriptor and what it
// holds), written where an operator debugging a client looks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/backend/svda.h"
#include "platform/kernel/tag_ref.h"

// True when the log level or the console level is at least 3.
bool trace_dumps_on();
// Rows 0 to rows-1 of the descriptor: to the log when the log level is 3 or more and a log is
// open, else to standard output when the console level is.
void trace_rows(const SVDA* descriptor);
// The descriptor's columns under a name such as "PARAMSDA"; capacity -1 shows the descriptor's own.
void trace_descriptor(const char* name, const SVDA* descriptor, int32_t capacity);

// The request traces of -L and -V: the slot of the request's handle, the slot a new handle will
// take (-1 for none), the client task name and up to two texts (null: none).
void trace_request(int level, int code, int slot, int new_slot, const char* client, const char* text1,
                   const char* text2);
// The OPEN request's trace: the slot the session's handle will take, the client task, alias and
// session names, the historian mailbox the request came on and the client's reply mailbox.
void trace_open_request(int level, int new_slot, const char* client, const char* alias, const char* session,
                        vk_ref historian_mailbox, vk_ref client_mailbox);
// A statement text to the log: shorter than first characters on one line, else in lines of 78.
void log_sql_wrapped(std::FILE* file, const char* text, size_t first);
