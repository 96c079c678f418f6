// The zeroing allocator shared by the core and the back-ends. size 0 gives nullptr; a refusal gives
// nullptr and, where the layout names one (sv_layout::zalloc_error), sets sv_last_error to the
// back-end's out-of-memory code.
#pragma once

#include <cstddef>

void* zalloc(size_t size);
// Memory refused, the step every back-end takes: sv_last_error := the layout's out-of-memory code
// (sv_layout::zalloc_error) where it names one. The report's text, status and operation in hand
// stay; the back-end's sv_errmsg words the code.
void sv_memory_refused();
void mem_free(void* block);
// Fault injection for tests: the next `after` zallocs succeed and the one after fails (-1: off).
void zalloc_fail_after(long after);
