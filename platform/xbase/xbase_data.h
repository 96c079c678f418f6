// The open data file as the library keeps it, shared by the data layer and the index layer, and what
// passes between the two: what the data layer offers the index layer (reading records, and the I/O
// switches of platform/xbase/xbase_io.h) and the index's part of the data file's operations, which
// the index layer provides (platform/xbase/mdx_*.cc) for the operations above it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/xbase/dbf_format.h"
#include "platform/xbase/xbase.h"
#include "platform/xbase/xbase_io.h"
#include "platform/xbase/xbase_map.h"

struct XbaseField {
  XbaseData* data = nullptr;
  std::string name;
  char type = 'C';
  int width = 0;
  int decimals = 0;
  int offset = 0;  // in the record, after the deletion byte
  int number = 0;  // 1-based
};

struct XbaseData {
  XbaseSettings* settings = nullptr;
  std::string path;
  int fd = -1;
  DbfHeader header;
  std::vector<XbaseField> fields;  // sized once at open: field pointers stay valid
  std::vector<char> record;        // the record buffer
  std::vector<char> record_old;    // the record as last read
  long count = 0;                  // records in the file, as far as we know
  long recno = 0;                  // current record, 0 when none
  bool eof = false;
  bool bof = false;
  bool changed = false;

  // Write-behind: one contiguous run of record bytes not yet in the file (appends and neighbours),
  // plus the header's count and date.
  std::uint64_t pending_offset = 0;
  std::vector<char> pending;
  bool header_dirty = false;
  bool file_changed = false;  // since open: the header date is today's when written
  // The header's incomplete flag as it stands in the file: set before the first write of a change
  // set to the data file or its index, cleared once the last one is written (xbase_unlock,
  // xbase_flush), so that a process killed in between leaves a table that xbase_open recovers.
  bool change_open = false;
  std::uint64_t disk_end = 0;  // end of the records the file holds (where the end mark stands)
  int journal_fd = -1;         // the undo journal, opened at its first entry
  std::uint64_t journal_size = 0;

  // Read cache: a window of whole records read in one call.
  std::uint64_t cache_offset = 0;
  std::vector<char> cache;
  long last_read = -1;  // a read of the next record reads ahead; any other reads one record
  // Bytes of the next read-ahead: small after the cache was dropped (a one-row fetch reads little),
  // doubling with each sequential refill up to the full window.
  std::size_t read_ahead = 0;
  // Records read in one batch ahead of an index walk (their places in the file lie apart): record
  // numbers and their bytes, a record width each. Dropped with the read cache.
  std::vector<long> batch_records;
  std::vector<char> batch_bytes;
  std::size_t batch_next = 0;  // where the next look-up starts (a walk reads them in order)
  // The file's mapping that records are copied from: it shows the file as it stands, so it is kept
  // across lock cycles.
  xbase_map map;

  // Locks held (released together by xbase_unlock).
  bool file_locked = false;
  bool append_locked = false;
  std::vector<long> locked_records;

  // Index layer state: the open production index and the tag that orders navigation (null: record
  // order). Owned by the index layer; the data layer only tests and passes them.
  XbaseIndex* index = nullptr;
  XbaseTag* selected = nullptr;
};

// ---- Offered by the data layer to the index layer ----------------------------------------------
// Reads record n into the record buffer (and the record as last read) and makes it current: 0, or a
// reported E4READ. No lock and no range report: callers check 1..count.
int dbf_load_record(XbaseData& data, long record);
// Where record n (1-based) starts in the file.
inline std::uint64_t dbf_record_offset(const XbaseData& d, long record) {
  return std::uint64_t(d.header.header_length) + std::uint64_t(record - 1) * d.header.record_length;
}
// Reads record n into out (record width bytes) without touching the buffer or the position.
int dbf_read_record(XbaseData& data, long record, char* out);
// Reads the records named, those of 1..count not already buffered, in one batch (io_uring), for
// reads of them that follow before the cache is dropped. Only a help: what fails to come is read
// by itself later.
// Further reads that go with a batch (index blocks the walk will want next): done tells whether
// each came back whole.
struct dbf_extra_read {
  int fd = -1;
  void* buffer = nullptr;
  std::size_t length = 0;
  std::uint64_t offset = 0;
  bool done = false;
};
void dbf_read_ahead(XbaseData& data, const std::uint32_t* records, std::size_t n, dbf_extra_read* extra = nullptr,
                    std::size_t extras = 0);
// Sets the position past the end (no record in the buffer).
void dbf_set_eof(XbaseData& data);
// Sets or clears the production-index flag in the header and the per-field index flags (fields whose
// name is exactly a tag's key), and writes the header and descriptors. names: the fields to flag.
int dbf_set_index_flags(XbaseData& data, bool production, const std::vector<std::string>& names);
// A number as N/F fields store it: exactly `decimals` decimals, rounded, no "-" before a zero value.
std::string xbase_number_text(double value, int decimals);
// The first refusal because of a latched error: -1 while last_xbase_error_code is negative.
inline bool xbase_latched() { return last_xbase_error_code < 0; }

// ---- Provided by the index layer (mdx_*.cc) ----------------------------------------------------
// Called before record n is stored (old_record: the file's bytes of record n, null for an append)
// with the new bytes in data.record: updates every tag, or returns the unique code having changed
// nothing. Only called when data.index is set.
int xbase_index_update_keys(XbaseData& data, long record, const char* old_record);
// Navigation in the selected tag's order (data.selected set): results as xbase_top/bottom/skip.
int xbase_index_top(XbaseData& data);
int xbase_index_bottom(XbaseData& data);
int xbase_index_skip(XbaseData& data, long count);
// Writes what the index has pending and releases the index's locks (called by xbase_unlock and
// xbase_flush; before any data lock is given up).
int xbase_index_release(XbaseIndex* index);
// Gives back the index's locks alone, once what they protect is written.
void xbase_index_unlock(XbaseIndex* index);
