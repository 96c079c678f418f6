// Reads of the library's files through a read-only shared mapping (xbase_map.cc): a read of bytes
// that lie apart from the last ones (an index walk's next record, an index block the cache lacks)
// costs a copy from memory instead of a system call. On Linux a shared mapping shows the page cache
// itself, so every write of this process or another one is seen at once, as a read would see it.
// A page past the end of a file that another process shortened is never touched unguarded: such a
// copy fails, and the caller reads the bytes itself (which reports the short file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

struct xbase_map {
  const char* at = nullptr;  // null until the first read through it
  std::size_t length = 0;
  std::size_t copies = 0;    // copies since its resident pages were last given back
  long trimmed_ms = 0;
  // A check of xbase_map_copy_held found no page from here on (the file was shorter): later checks
  // this far are not made again (each would cost a signal) until the pages are next given back.
  std::uint64_t short_from = std::numeric_limits<std::uint64_t>::max();
  bool refused = false;      // the file could not be mapped: the caller reads it
};

// Makes the mapping reach `end` of the file fd (made or grown as needed): false when no mapping is
// to be had.
bool xbase_map_cover(xbase_map& map, int fd, std::uint64_t end);
// Copies n bytes from offset: false when no mapping is to be had or a page of the bytes lies past
// the file's end. Bytes past the end inside the file's last page read as zeros.
bool xbase_map_copy(xbase_map& map, int fd, std::uint64_t offset, std::size_t n, void* out);
// The same, but true only when the file certainly holds every byte copied (the page after them is
// there too): bytes in the file's last page are left to the caller.
bool xbase_map_copy_held(xbase_map& map, int fd, std::uint64_t offset, std::size_t n, void* out);
// Asks the processor to bring bytes of the mapping into its caches ahead of their copies (a copy
// of bytes that lie apart waits for memory each time; asked together, the waits overlap). Never
// faults: bytes past the file's end are simply not fetched.
void xbase_map_prefetch(const xbase_map& map, std::uint64_t offset, std::size_t n);
// The same for bytes that xbase_map_copy_held will copy (with the byte it checks).
void xbase_map_prefetch_held(const xbase_map& map, std::uint64_t offset, std::size_t n);
// Gives back the resident pages (the page cache keeps them; the next touch maps them again), at most
// once a second, so that a file read at random does not stay counted in the process's resident
// size: called where the locks are given back.
void xbase_map_trim(xbase_map& map);
// Unmaps (at close, or when the descriptor changes).
void xbase_map_drop(xbase_map& map);
