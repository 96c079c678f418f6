// Loading the alias table of the task archive: the back-end's options, the rows and their
// aliases, the control tags' trigger entries and the aliases' initial state.
#pragma once

struct ct_handle;

// Reads the back-end's options (each offered to sv_option) and the selected
// alias table of the archive: rows, aliases, their control tags at the front of the trigger
// table, the alias-entry count, and the initial state when some alias has tags. Every failure is
// fatal (F_BAD_SYS_FMT, F_NO_SYSCTS, F_READ_CT, F_NO_MEMORY); returns 0.
int load_system_table(ct_handle* archive, const char* archive_name);
