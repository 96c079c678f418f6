// The zeroing allocator shared by the core and the back-ends. size 0 gives nullptr; a refusal gives
// nullptr and, where the layout's refusal of memory is its code alone (sv_layout::memory_error
// without memory_reported), takes the step of sv_memory_refused.
#pragma once

#include <cstddef>

void* zalloc(size_t size);
// Memory refused, the one step every back-end takes, as its layout says (sv_layout::memory_error,
// memory_reported, memory_logged): sv_last_error := the back-end's out-of-memory code, either
// alone (the report's text, status and operation in hand stay; the back-end's sv_errmsg words the
// code) or with a report of its own (the ERR_HSMEMORY text, status HSMEMORY, an operation of no
// session and no statement, logged or not).
void sv_memory_refused();
void mem_free(void* block);
// Fault injection for tests: the next `after` zallocs succeed and the one after fails (-1: off).
void zalloc_fail_after(long after);
