// Insertion into a table of the dBASE engine, plain or as a ring of a maximum record count: once
// the table holds the maximum, each new row overwrites the oldest, and on each wrap to record 1
// the table's index file is rebuilt (into a new file that replaces the old only when complete).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/xbase/xbase.h"

// MAXREC of a table: the maximum (0 no ring) and the record last written.
struct ring_state {
  unsigned long max = 0;
  unsigned long cur = 0;
};

// Fills the blanked record buffer with the row's values: 0, or -1 with the code set.
using row_fill_fn = std::function<int(XbaseData* data)>;

// Inserts one row: 0 with *record the record written and ring.cur updated, or the library's
// code (negative; -340 for a duplicate key, the table then left as it was, in ring mode the
// overwritten record keeping its old contents while the record buffer shows the refused values),
// or -1 when fill failed. index_path and tags rebuild the index on a wrap (no tags: no index).
int ring_insert(XbaseData* data, ring_state& ring, const std::string& index_path,
                const std::vector<XbaseTagDef>& tags, const row_fill_fn& fill, long* record);
