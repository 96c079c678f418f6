// The xBase table library: every operation the dBASE engine uses on dBASE IV data files (.dbf layout,
// whatever their extension), their production indexes (.mdx), key expressions, dates, record locks and
// the library's error reports. The engine reaches the files through this header only.
//
// Who provides what: the data-file layer (dbf_*.cc, key_expr.cc, xbase_date.cc, xbase_error.cc,
// xbase_io.cc) implements everything here except the "Production index" section, which the index
// layer (mdx_*.cc) implements, together with the index's part of every append, write, navigation in
// tag order, unlock, flush, close and pack (platform/xbase/xbase_data.h). The index layer stands on
// the data file's records, buffers and I/O; the data file's operations that keep its index in step
// (dbf_lock.cc, dbf_file.cc, dbf_navigate.cc) stand on the index layer. A data file without an open
// index does no index work.
//
// Conventions. Results: 0 success; XBASE_AFTER, XBASE_EOF, XBASE_BOF, XBASE_ENTRY are positive
// outcomes; a negative result is an E4 code that has been reported through xbase_error (or -1 when the
// library refused the call because an earlier error is still latched). Record numbers start at 1,
// field numbers at 1. Handles are owned by the library: a data file lives from xbase_open or
// xbase_create to xbase_close (or xbase_shutdown); its fields, index and tags live as long as it.
//
// Kept as the table library offers them, though the engine calls none of them: xbase_path,
// xbase_assign_char, xbase_assign_int, xbase_record_old, xbase_record_restore, xbase_bof,
// xbase_severe_error, xbase_error_exit_test and xbase_error_silence.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct XbaseData;   // an open data file with its record buffer
struct XbaseField;  // one field of an open data file
struct XbaseIndex;  // an open production index (.mdx) of a data file
struct XbaseTag;    // one tag of an open index
struct XbaseExpr;   // a parsed key expression bound to a data file

// ---- Results and E4 codes ----------------------------------------------------------------------
enum : int {
  XBASE_OK = 0,
  XBASE_AFTER = 2,  // seek: positioned on the next greater key
  XBASE_EOF = 3,    // past the last record (skip, seek, go past the end)
  XBASE_BOF = 4,    // before the first record (skip)
  XBASE_ENTRY = 5,  // go to a missing record / a missing index entry, when not reported as an error
};

enum : int {
  E4CLOSE = -10, E4CREATE = -20, E4LEN = -30, E4LEN_SET = -40, E4LOCK = -50, E4OPEN = -60,
  E4READ = -70, E4REMOVE = -80, E4RENAME = -90, E4SEEK = -100, E4UNLOCK = -110, E4WRITE = -120,
  E4DATA = -200, E4FIELD_NAME = -210, E4FIELD_TYPE = -220, E4RECORD_LEN = -230,
  E4ENTRY = -300, E4INDEX = -310, E4TAG_NAME = -330, E4UNIQUE = -340, E4KEYSIZE = -350,
  E4COMMA_EXPECTED = -400, E4COMPLETE = -410, E4DATA_NAME = -420, E4NUM_PARMS = -430,
  E4OVERFLOW = -440, E4RIGHT_MISSING = -450, E4TYPE_SUB = -460, E4UNREC_FUNCTION = -470,
  E4UNREC_OPERATOR = -480, E4UNREC_VALUE = -490, E4UNTERMINATED = -500,
  E4INFO = -910, E4MEMORY = -920, E4PARM = -930, E4RESULT = -950,
};

// ---- Start, stop and settings ------------------------------------------------------------------
// One settings record per use of the library (the engine keeps one). Each flag that says "report"
// turns the matching failure into a reported error; off, the failure is a plain result.
struct XbaseSettings {
  bool auto_open_index = true;      // xbase_open also opens the production index when it exists
  bool report_open_failure = true;  // xbase_open of a missing/unreadable file: E4OPEN, else null only
  bool report_go_missing = true;    // xbase_go to a record past the end: E4READ, else XBASE_ENTRY
  bool report_field_name = true;    // xbase_field of an unknown name: E4FIELD_NAME, else null only
  bool report_skip_missing = true;  // a record without its key met while skipping in tag order: E4ENTRY
  bool report_tag_name = true;      // xbase_tag of an unknown name: E4TAG_NAME, else null only
  bool lock_before_read = true;     // lock a record before reading it (kept until xbase_unlock)
  int unique_error = E4UNIQUE;      // code of a duplicate key in a unique tag
  bool write_through = false;       // every file write is followed by fsync
  int lock_wait_ms = 10000;         // a lock held elsewhere is retried for this long, then E4LOCK
  int lock_retry_ms = 200;          // pause between two lock attempts
  std::vector<XbaseData*> open_files;  // kept by the library: closed by xbase_shutdown
};

// Starts the library with its settings record (defaults as above). 0.
int xbase_init(XbaseSettings* settings);
// Closes every data file still open under the settings record. 0, or the first close failure.
int xbase_shutdown(XbaseSettings* settings);

// ---- Data files --------------------------------------------------------------------------------
struct XbaseFieldDef {
  std::string name;  // up to 10 characters; stored upper case
  char type;         // 'C', 'N', 'F', 'D' or 'L'
  int width;         // C 1..255, N/F 1..20, D 8..17 (CCYYMMDD, then hhmmss and milliseconds), L 1
  int decimals;      // N/F 0..18 and at most width - 2 when not 0; else 0
};

// Creates a new data file at path (its own extension; nothing is added) and opens it. Fails with
// E4CREATE, leaving the file untouched, when it exists. Null on failure. The index comes separately
// (xbase_index_create).
XbaseData* xbase_create(XbaseSettings* settings, const char* path, const std::vector<XbaseFieldDef>& fields);
// Opens an existing data file read-write. Null on failure (reported only with report_open_failure).
XbaseData* xbase_open(XbaseSettings* settings, const char* path);
// Writes what is pending, releases the locks, closes the index and the file and frees the handle.
int xbase_close(XbaseData* data);
// Writes every pending record and the header (date, count); with write_through also fsync.
int xbase_flush(XbaseData* data);
// Drops the deleted records (under a file lock) and rebuilds the index.
int xbase_pack(XbaseData* data);
long xbase_record_count(XbaseData* data);  // deleted records included; negative on failure
const char* xbase_path(const XbaseData* data);
// Whether two handles are open on one file (the same device and inode), whatever their paths: the
// locks of one keep the other out even in the same process.
bool xbase_same_file(const XbaseData* a, const XbaseData* b);
XbaseSettings* xbase_settings(XbaseData* data);

// ---- Record buffer -----------------------------------------------------------------------------
int xbase_field_count(const XbaseData* data);
XbaseField* xbase_field(XbaseData* data, std::string_view name);  // case-insensitive; null when missing
XbaseField* xbase_field_at(XbaseData* data, int number);           // 1..count; null otherwise
const char* xbase_field_name(const XbaseField* field);
char xbase_field_type(const XbaseField* field);
int xbase_field_width(const XbaseField* field);
int xbase_field_decimals(const XbaseField* field);
int xbase_field_number(const XbaseField* field);  // 1-based
// The field's bytes in the record buffer: width characters, blank padded, not NUL-terminated.
const char* xbase_field_ptr(const XbaseField* field);
std::string xbase_field_text(const XbaseField* field);  // the same bytes as a string

// Assignments change the record buffer only; a write stores it. Text is cut to the width and blank
// padded; into N and F fields it is read as a number and stored in the field's layout (blank when it
// is not a number). A number that does not fit an N or F field is stored as asterisks.
void xbase_assign(XbaseField* field, std::string_view text);
void xbase_assign_char(XbaseField* field, char c);  // one character, the rest blank
void xbase_assign_long(XbaseField* field, long value);
void xbase_assign_int(XbaseField* field, int value);
void xbase_assign_double(XbaseField* field, double value);

int xbase_field_int(const XbaseField* field);
long xbase_field_long(const XbaseField* field);
double xbase_field_double(const XbaseField* field);  // D fields: the day number
bool xbase_field_true(const XbaseField* field);      // T, Y, t, y

void xbase_blank(XbaseData* data);  // every field blank, record live
char* xbase_record(XbaseData* data);  // the record buffer: deletion byte, then the fields
const char* xbase_record_old(const XbaseData* data);  // the record as last read from the file
void xbase_record_restore(XbaseData* data);           // copy the record as last read back
int xbase_record_width(const XbaseData* data);        // with the deletion byte
void xbase_delete(XbaseData* data);   // deletion byte "*"
void xbase_recall(XbaseData* data);   // deletion byte " "
bool xbase_deleted(const XbaseData* data);
// Whether the buffer was assigned since it was last read or written. Moving never writes it: only the
// write operations store a record.
bool xbase_changed(const XbaseData* data);
void xbase_set_changed(XbaseData* data, bool changed);

// ---- Navigation (record order, or the selected tag's order) ------------------------------------
int xbase_top(XbaseData* data);     // 0, or XBASE_EOF on an empty table
int xbase_bottom(XbaseData* data);  // 0, or XBASE_EOF on an empty table
// Reads record n into the buffer: 0; past the end XBASE_ENTRY (or E4READ with report_go_missing).
int xbase_go(XbaseData* data, long record);
int xbase_skip(XbaseData* data, long count);  // 0, XBASE_EOF past the end, XBASE_BOF before the start
long xbase_recno(const XbaseData* data);      // 0 when not on a record
bool xbase_eof(const XbaseData* data);
bool xbase_bof(const XbaseData* data);

// ---- Writes ------------------------------------------------------------------------------------
// Each keeps every tag of the open index current. A key that a unique tag already holds gives
// unique_error (E4UNIQUE) and stores nothing, neither in the data file nor in any tag.
int xbase_append(XbaseData* data);        // the buffer as a new record; it becomes the current one
int xbase_append_blank(XbaseData* data);  // a blank record
int xbase_write(XbaseData* data, long record);  // the buffer over record n (1..count)

// ---- Locks -------------------------------------------------------------------------------------
// POSIX record locks at the dBASE IV offsets, so other programs respect them. Writes take the locks
// they need; every lock is kept until xbase_unlock, which first writes what is pending.
int xbase_lock_record(XbaseData* data, long record);
int xbase_lock_append(XbaseData* data);
int xbase_lock_file(XbaseData* data);
int xbase_unlock(XbaseData* data);

// ---- Key expressions ---------------------------------------------------------------------------
// Field names, DTOS(d), STR(n,w,d) and IIF(l,'a','b') joined by "+". Result types: 'C' text (any
// function, concatenation or C field), 'N' / 'F' double (a bare N or F field; text holds the field's
// own text too), 'D' double day number (a bare D field), 'L' integer (a bare L field).
struct XbaseValue {
  char type = 0;
  std::string text;
  double number = 0;
  int integer = 0;
};
XbaseExpr* xbase_expr_parse(XbaseData* data, std::string_view text);  // null on a reported error
int xbase_expr_eval(const XbaseExpr* expr, XbaseValue* out);  // on the record buffer; 0
char xbase_expr_type(const XbaseExpr* expr);
int xbase_expr_width(const XbaseExpr* expr);  // C: the text width (DTOS: the date field's); N/F/D the field width; L 1
void xbase_expr_free(XbaseExpr* expr);

// ---- Dates -------------------------------------------------------------------------------------
// Day number of "CCYYMMDD": days from 0001-01-01 as day 1, plus 1721425. Blank 0, invalid -1.
long xbase_date_day(std::string_view ccyymmdd);
std::string xbase_date_text(long day);  // "CCYYMMDD"; 8 blanks for a day below 1721426

// ---- Production index (implemented by the index layer, mdx_*.cc) --------------------------------
struct XbaseTagDef {
  std::string name;        // up to 10 characters
  std::string expression;  // key expression
  std::string filter;      // empty: no filter
  int unique = 0;          // 0, or the code a duplicate key gives (E4UNIQUE)
  bool descending = false;
};
// Opens path (null: the production name, the data file's name with ".mdx") as the data file's index.
XbaseIndex* xbase_index_open(XbaseData* data, const char* path);
// Creates the index from the tag list, building every key from the data, and opens it. An existing
// file at path is replaced only when the new one is complete.
XbaseIndex* xbase_index_create(XbaseData* data, const char* path, const std::vector<XbaseTagDef>& tags);
XbaseIndex* xbase_index(XbaseData* data);  // the open index, or null
int xbase_index_close(XbaseIndex* index);
int xbase_index_flush(XbaseIndex* index);
int xbase_reindex(XbaseIndex* index);
// Closes the open index, removes the index file at path (null: the production name) and clears the
// data file's production-index flags: how the last tag goes.
int xbase_index_remove(XbaseData* data, const char* path);
XbaseTag* xbase_tag(XbaseData* data, std::string_view name);  // null when missing
XbaseTag* xbase_tag_first(XbaseData* data);
XbaseTag* xbase_tag_next(XbaseData* data, XbaseTag* tag);
void xbase_tag_select(XbaseData* data, XbaseTag* tag);  // null: record order
const char* xbase_tag_name(const XbaseTag* tag);
const char* xbase_tag_expression(const XbaseTag* tag);
char xbase_tag_key_type(const XbaseTag* tag);  // 'C', 'N' or 'D'
int xbase_tag_unique(const XbaseTag* tag);     // 0, or the code of a duplicate key
int xbase_tag_remove_key(XbaseTag* tag);       // the current record's key
// Seeks in the selected tag: 0 found (first equal key), XBASE_AFTER on the next greater key,
// XBASE_EOF past the end.
int xbase_seek(XbaseData* data, std::string_view key);
int xbase_seek_double(XbaseData* data, double key);
// The highest key a forward walk in the selected tag will go to: reading ahead stops at the first
// entry above it, so that records past the walk's end are not read. Selecting a tag clears it.
void xbase_read_ahead_until(XbaseData* data, std::string_view key);
void xbase_read_ahead_until_double(XbaseData* data, double key);
// Before a walk in the selected tag goes on from `record` (xbase_go, then steps forward): when the
// tag's place is still that record, it and the records after it in the leaf are read in one batch.
void xbase_read_ahead_at(XbaseData* data, long record);

// ---- Errors ------------------------------------------------------------------------------------
// The library's error state: while last_xbase_error_code is negative every operation that works on a
// file refuses with -1; the engine takes the code over and clears it (xbase_error_code_swap).
extern int last_xbase_error_code;
// The last report as data, for the engine to compose its text in its own words: the code, whether
// it was severe, and the pieces that go after the key's text.
struct xbase_error_report {
  int code = 0;
  bool severe = false;
  std::vector<std::string> pieces;
};
extern xbase_error_report last_xbase_error_report;
// The same in plain words for diagnostics: the E4 key (or the code) and the pieces; at most 255
// characters.
extern std::string last_xbase_error_text;

// The library keeps no message catalogue: its user prints each report in its own words. Called
// with every report that is kept; process-wide; none set prints nothing.
using xbase_report_printer = void (*)(const xbase_error_report& report);
void xbase_set_report_printer(xbase_report_printer printer);

// Reports an error: sets the state, keeps the report and hands it to the printer. Returns code.
int xbase_error(XbaseSettings* settings, int code, std::initializer_list<std::string_view> pieces = {});
int xbase_severe_error(int code, std::initializer_list<std::string_view> pieces = {});
int xbase_error_code_swap(XbaseSettings* settings, int code);  // sets the code, returns the previous
void xbase_error_exit_test(XbaseSettings* settings);            // exits with the code when not 0
int xbase_error_silence(int flag);  // 1: no report is kept, only the code; -1 only reads; previous flag
const char* xbase_error_key(int code);  // "E4OPEN" for -60 ...; null for codes without a key
