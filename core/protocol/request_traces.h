// Row and descriptor dumps of the request traces (trace level 3 of -L and -V): what a client sent
// into a descriptor and what it holds, written where an operator debugging a client looks.
#pragma once

#include <cstdint>

#include "core/backend/svda.h"

// True when the log level or the console level is at least 3.
bool trace_dumps_on();
// Rows 0 to rows-1 of the descriptor: to the log when the log level is 3 or more and a log is
// open, else to standard output when the console level is.
void trace_rows(const SVDA* descriptor);
// The descriptor's columns under a name such as "PARAMSDA"; capacity -1 shows the descriptor's own.
void trace_descriptor(const char* name, const SVDA* descriptor, int32_t capacity);
