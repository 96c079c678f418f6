// The library's file I/O, the same for the data file, its journal and its index: positioned reads
// and writes under the write-through switch, the crash points of tests, byte-range locks with
// bounded retries, and the directory sync that makes a rename last.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/xbase/xbase.h"

// Writes, fsyncs when write_through is on; a failure is reported as E4WRITE. For the index layer's
// own file as well, so both files follow the same switch.
int xbase_write_at(XbaseSettings* settings, int fd, std::uint64_t offset, const void* bytes, std::size_t n,
                   const char* path);
int xbase_read_at(XbaseSettings* settings, int fd, std::uint64_t offset, void* bytes, std::size_t n,
                  const char* path);  // short reads are E4READ
// The one routine through which every byte of both files is written: the whole buffer, retried on
// interruption and short counts. 0, or -1 with errno set.
int xbase_pwrite_all(int fd, const void* bytes, std::size_t n, std::uint64_t offset);
// The same for a run of buffers written back to back from offset (one write for the crash points).
// The parts are consumed: their bases and lengths change as the bytes go out.
int xbase_pwritev_all(int fd, iovec* parts, int count, std::uint64_t offset);
// Crash points for tests: after `writes` more calls of xbase_pwrite_all the process ends with
// _exit(kXbaseCrashExit) in place of the next write (torn: after writing half of it). Negative turns
// it off; only a test sets it, never the environment. xbase_writes_done counts every write since the
// process started.
inline constexpr int kXbaseCrashExit = 86;
void xbase_crash_after_writes(long writes, bool torn);
long xbase_writes_done();
// Takes a one-byte (or longer) write lock, retried every lock_retry_ms for lock_wait_ms; E4LOCK after.
int xbase_lock_bytes(XbaseSettings* settings, int fd, std::uint64_t offset, std::uint64_t length,
                     const char* path);
int xbase_unlock_bytes(int fd, std::uint64_t offset, std::uint64_t length);
// Commits a rename in the file's directory to the disk.
void xbase_sync_directory(const std::string& path);
