// The serial numbers' table, its owner and each session's procedures.
#pragma once

#include "backends/sybase/tds_backend.h"

// The owner of serial_table, empty when there is none. 0, or -1 reported with the function.
int sv_serial_owner(tds_session* s, int function);
// The session's read and next procedures, made on their first use under names of their own.
// 0, or -1 reported.
int sv_make_read_proc(tds_session* s);
int sv_make_next_proc(tds_session* s);
// serial_table with its unique index and grant, each run as a plain statement; then its owner
// looked up again. 0 or -1.
int sv_create_serial_table(tds_session* s);
