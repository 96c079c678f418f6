// Reader (and the small writer side) of CT archives: files of typed, named tables of fixed-size
// records in which the suite keeps its configuration. The file format is in lib/ct_format.h.
//
// Usual order: ct_open, then per table ct_select (or a find), ct_read_header, ct_read_record for
// each record, and ct_close. Callers read the table count and the selected table's type, record
// size and record count from the handle and check the record size against the layout they expect.
// Every operation returns one of the codes below; a damaged archive gives a code, never more.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "lib/ct_format.h"

struct path_obj;

inline constexpr int CT_OK = 0;
inline constexpr int CT_E_OPEN = 1;      // file or temporary file not opened or created; no memory
inline constexpr int CT_E_CLOSE = 2;     // closing the file failed
inline constexpr int CT_E_NOT_OPEN = 3;  // the handle is not open
inline constexpr int CT_E_SEEK = 4;
inline constexpr int CT_E_READ = 5;      // read failed or came short
inline constexpr int CT_E_WRITE = 6;
inline constexpr int CT_E_MAGIC = 7;     // not a CT archive
inline constexpr int CT_E_ARG = 9;       // no handle, no path, or no (or too small a) buffer
inline constexpr int CT_E_NO_TABLE = 10; // no such table, none selected, or it has no data
inline constexpr int CT_E_RANGE = 11;    // record index out of range
inline constexpr int CT_E_VERSION = 12;  // version not supported
inline constexpr int CT_E_MEMORY = -1;   // no memory for a copy buffer

inline constexpr int16_t CT_MODE_READ = 1;
inline constexpr int16_t CT_MODE_CREATE = 2;
inline constexpr int16_t CT_MODE_UPDATE = 3;

// Longest archive path kept by a handle.
inline constexpr size_t ct_path_max = 127;

struct ct_file_state;  // files, mode, selected position and path of an open archive
struct ct_file_state_free {
  void operator()(ct_file_state* state) const;
};

// An archive handle; the caller provides the storage, usually a local. Dropping an open handle
// closes its files (a created or updated archive is then not written back).
struct ct_handle {
  std::unique_ptr<ct_file_state, ct_file_state_free> file;  // none while not open
  uint16_t magic = 0;
  uint16_t version = 0;
  uint32_t table_count = 0;
  ct_entry table{};  // the selected table's entry; all zero until a table is selected
};

// Reading. base is the directory the path is relative to (none: the current directory).
int ct_open(ct_handle* h, const char* base, const char* path);
int ct_select(ct_handle* h, uint32_t index);
// The two finds, the path hook, the opening by name and the writing below are kept for the
// library's other users; none of the historians calls them.
// The first table whose name equals name in its first 10 characters (case counts).
int ct_find_table(ct_handle* h, const char* name);
// The n-th table (0 counts as 1) matching name (when given) and type (when given).
int ct_find_table_typed(ct_handle* h, const char* name, const uint32_t* type, uint32_t n);
// The selected table's header (header length bytes) into buffer.
int ct_read_header(ct_handle* h, std::span<uint8_t> buffer);
// count records from first into buffer (count x record size bytes).
int ct_read_records(ct_handle* h, std::span<uint8_t> buffer, uint32_t first, uint32_t count);
int ct_read_record(ct_handle* h, std::span<uint8_t> buffer, uint32_t index);
// The full path of the open archive (empty when the handle is not open), and the index of the
// selected table: what a later ct_open and ct_select take to read the same records again.
const char* ct_path(const ct_handle* h);
int ct_selected_table(const ct_handle* h, uint32_t* index);
// Closes the archive, or writes a created or updated one back; the handle is closed afterwards
// whatever the result.
int ct_close(ct_handle* h);

// A function that ct_open calls with the full path just before opening the file (process-wide;
// returns the previous one).
using ct_path_hook = void (*)(const char* full_path);
ct_path_hook ct_set_path_hook(ct_path_hook hook);

// Opening by name in a directory: the path object's file name becomes "<name>.ct" and its full
// path is opened (for reading, for update, or created).
int ct_open_named(path_obj* dir, ct_handle* h, const char* name);
int ct_open_named_update(path_obj* dir, ct_handle* h, const char* name);
int ct_create_named(path_obj* dir, ct_handle* h, const char* name);

// Writing. ct_open_update takes an existing version 0x300 archive, ct_create starts an empty one;
// ct_close writes the archive back in the canonical layout into a new file that then replaces
// the old one, so a failed write-back leaves the previous archive as it was.
int ct_open_update(ct_handle* h, const char* base, const char* path);
int ct_create(ct_handle* h, const char* base, const char* path);
