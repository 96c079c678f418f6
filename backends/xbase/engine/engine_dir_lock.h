// The lock file of a database directory: one XBS_ARCV process at a time serves a directory, so
// that two historians never keep write-behind buffers and caches of the same tables side by side.
#pragma once

#include <string>

inline constexpr char DIRECTORY_LOCK_FILE[] = "xbs_arcv.lck";

// Takes the directory's lock file for this process (kept until the stop or the process's end)
// and writes the process id into it: 0 when this process holds it; -1230 while another living
// process holds it (its id stays in the file), -1206 when the file cannot be made. A lock file
// left by a process that died is taken over.
int lock_database_directory(const std::string& directory);
// At a stop, once every table is closed: removes the lock files this process holds and lets go
// of them.
void unlock_database_directories();
