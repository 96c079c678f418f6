// How the dBASE engine sets up the xBase library: the one place its settings are chosen, for the
// engine's start of the library and for tests that work the library as the engine does.
#pragma once

#include "platform/xbase/xbase.h"

// The library's defaults with the engine's choices: no index opened with its table, no report of a
// failed open, a missing record, field or tag, or a skip past the end, no lock before a read, and
// a duplicate key in a unique tag reported as E4UNIQUE. Writes go through when write_through.
XbaseSettings xb_library_settings(bool write_through = false);
