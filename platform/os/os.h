// The operating-system interface of the historians: every file-system, clock, environment,
// process and lock-file operation that the library, the core and the back-ends need; nothing above
// platform/ calls POSIX for these (scripts/check_includes.sh keeps it so). Each is a few plain
// POSIX calls. Paths are native Linux paths ('/'-separated); drives and devices do not exist here.
// os_chdir and os_utc_time are kept for the library's other users; none of the historians calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Calendar fields of a moment. month 1-12, weekday 0 = Sunday, millisecond 0-999.
struct os_time_fields {
  int year = 0;
  int month = 0;
  int weekday = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Attribute bits as the suite knows them.
enum : std::uint32_t {
  OS_ATTR_READONLY = 0x01,
  OS_ATTR_HIDDEN = 0x02,
  OS_ATTR_SYSTEM = 0x04,
  OS_ATTR_DIRECTORY = 0x10,
};

// What a directory search or an attribute query tells of one entry.
struct os_entry_info {
  std::string name;           // entry name only (searches); empty for os_stat
  bool is_dir = false;
  std::uint64_t size = 0;
  os_time_fields write_time;  // last-write time in UTC
  std::uint32_t attributes = 0;
};

// ---- directories and files (0 on success, -1 on failure; errno is not kept)
int os_mkdir(const char* path);        // an existing directory counts as success
int os_rmdir(const char* path);
int os_create_file(const char* path);  // creates, or truncates an existing file to empty
int os_delete_file(const char* path);
int os_exists(const char* path);       // 0 when the name exists, else -1
int os_can_write(const char* path);    // 0 when the entry may be written, else -1

// Attributes and last-write time of a path; -1 when it does not exist.
int os_stat(const char* path, os_entry_info* info);
// The absolute path of an existing entry, its links followed and its "." and ".." steps resolved,
// so that two names of one directory give the same text; empty when it cannot be resolved.
std::string os_real_path(const char* path);

// ---- directory search: the entries of dir whose names match pattern ('*' and '?', without
// regard to case; "*.*" matches every name, as the suite expects). "." and ".." are not listed.
struct os_find;
os_find* os_find_first(const char* dir, const char* pattern, os_entry_info* first);  // none when nothing matches
int os_find_next(os_find* search, os_entry_info* next);                             // 0, or -1 at the end
void os_find_close(os_find* search);                                                // harmless with none

// ---- current directory
std::string os_getcwd();  // empty when it cannot be read
int os_chdir(const char* path);

// ---- environment of the process
// The value of a variable; found tells a missing variable from an empty one.
std::string os_getenv(const char* name, bool* found = nullptr);
// The variable's own text, or none when it is not set; valid until the process's environment
// changes (the historians never change theirs).
const char* os_env_text(const char* name);
// The directory that holds the running program's file; empty when it cannot be read.
std::string os_program_dir();
// The running process's id.
long os_process_id();
// Gives the free pages of the process's heap back to the system. The allocator keeps what was
// freed for later use, and gives back only a free end of its heap: memory freed below a block
// still in use stays resident until this is called, after a large release.
void os_release_free_memory();

// ---- secrets
// Sets size bytes at data to zero with stores that the compiler keeps (a buffer that held a
// password, about to be freed or to go out of scope).
void os_wipe(void* data, std::size_t size);
// Wipes the 128 KB of stack below the caller's frame, where the functions it called kept their
// locals: a library given a password in hand (a driver's login) leaves copies in its dead frames.
void os_wipe_stack_below();
// A digest that tells two secrets apart without keeping them: 64 bits of FNV-1a over the text,
// started from a key drawn at random once per process (the same text gives the same digest only
// within one process). Not a protection against guessing from a core file.
uint64_t os_secret_digest(const char* text, std::size_t size);
inline uint64_t os_secret_digest(std::string_view text) { return os_secret_digest(text.data(), text.size()); }
// Whether the system writes a core file of the process and lets other processes of its user
// attach to it or read its memory (PR_SET_DUMPABLE): 0, or -1 when refused. A process that holds
// passwords runs with this off.
int os_set_dumpable(bool on);
// 1 when the process is dumpable, 0 when not, -1 when the system does not say.
int os_dumpable();

// ---- lock files: a file held through an advisory lock on its open descriptor, which the system
// lets go of when the process ends, however it ends.
inline constexpr int OS_LOCK_HELD = -2;
// Opens path (made when missing), takes its lock without waiting and writes text over what the
// file held: the lock (a descriptor, 0 or more); OS_LOCK_HELD when the lock cannot be taken
// (another process holds it); -1 when the file cannot be made or written. A file that its holder
// removed while this call opened it is opened again under its name.
int os_lock_file(const char* path, const std::string& text);
// Removes the file and then lets go of its lock, so that no other process takes the file between
// the two steps.
void os_unlock_file(const char* path, int lock);

// ---- temporary files: a new file opened "w+b" whose name is already gone, so it vanishes when
// it is closed or the process ends; none on failure.
std::FILE* os_temp_file();

// ---- clock
void os_sleep_ms(std::uint32_t milliseconds);
// Microseconds of a clock that only moves forwards, from an unspecified start: for lengths of
// time, which a change of the system clock must not stretch or shorten.
std::int64_t os_monotonic_us();
os_time_fields os_local_time();  // the local clock
os_time_fields os_utc_time();    // the system clock in UTC
std::int64_t os_utc_seconds();  // the system clock as seconds since 1970 (UTC)
os_time_fields os_utc_of(std::int64_t seconds_since_1970);
