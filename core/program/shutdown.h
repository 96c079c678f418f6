// The one road out of the process, taken after a stop (exit code 0) and after a fatal message (1).
#pragma once

// Moves the aliases to inactive, leaves the kernel, frees what the core holds, closes the log and
// ends the process with the code.
[[noreturn]] void shutdown_exit(int code);

// Frees everything that the core holds and stops the back-end library; returns 0.
int shutdown_cleanup();
