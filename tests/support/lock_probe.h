// Asking, from another process, whether a byte range of a file is locked: POSIX locks are per
// process, so only a child sees the locks this process holds.
#pragma once

#include <cstdint>
#include <string>

// Whether another process would find [offset, offset+1) of path write-locked.
bool locked_elsewhere(const std::string& path, std::uint64_t offset);
