// Refusals of the standard allocator planted by a test: the program's own operator new, which
// refuses the one allocation the case names, so that a string or container fails to grow inside
// an operation as it would when memory runs out.
#pragma once

// The next `after` allocations through operator new succeed and the one after is refused
// (std::bad_alloc, or null for the nothrow forms); every later one succeeds. -1: none is refused.
void refuse_new_after(long after);
// Whether the planted refusal was met since refuse_new_after planted it.
bool refused_new_met();
