// The dBASE engine's errors, reported through the back-end kit's one report record: its table of
// error codes with message-catalogue keys and English texts, the mapping of codes to historian
// status codes, the taking over of an xBase library failure, and the duplicate-key detail line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend/backend.h"  // sv_last_error, which the core reads directly; sv_status

struct open_table;
struct xbase_error_report;

// What a failed request leaves for its reply besides the kit's report record (code, status, text).
struct xb_error_state {
  // The library code taken over by sv_latch_kit_error; sv_status puts it in sv_last_error.
  int32_t sv_kit_code = 0;
  // The open table the engine last made current, by the number of its opening (open_table::
  // opening; 0: none), never by its address: sv_exec sets it to the cursor's table, and the
  // duplicate-key detail (sv_error_detail) and the reply's library text find it again among the
  // open tables (last_table_open), so that a table closed or evicted since is not found and
  // nothing reads it after it is gone.
  uint64_t last_table = 0;
  // The code whose text the failure composed itself (xb_fail_with_text); 0: none.
  int32_t composed_code = 0;
};
extern xb_error_state xb_errors;

inline constexpr std::size_t sv_last_text_max = 287;
// The text of the last error, the kit's report text; never longer than sv_last_text_max
// characters. The report's status is the one the last engine_error_message computed.
const std::string& sv_last_text();
void xb_set_last_text(std::string_view text);

// Prints a report of the xBase library on standard error in the engine's words (xb_kit_text),
// after the severe-error text for a severe one; the library's printer (xbase_set_report_printer).
void xb_print_kit_report(const xbase_error_report& report);

// The engine's part of the error state emptied (the kit code and the composed text's code): the
// layout's clear_error, so that sv_report_clear, with which every engine entry that works on the
// database starts, empties the text and sets the kit code and the last error to 0.
void xb_error_state_clear();

// Sets the last error to code and gives the caller's failure value: -1, or what failed says (false,
// nullptr) for a caller whose failure is not an int. The one step of every plain engine refusal.
template <class Failure = int>
Failure xb_fail(int32_t code, Failure failed = -1) {
  sv_last_error = code;
  return failed;
}

// A failure with a text of its own in place of the code's row: sets the code and the text, which
// engine_error_message keeps for that code until the error state is cleared. -1.
int xb_fail_with_text(int32_t code, std::string_view text);

// The engine's codes, by the names of their message-catalogue keys (SQLERR_<name>).
enum engine_code : int32_t {
  XB_NOTFOUND = 100,
  XB_ERR_MEMORY = -1100,
  XB_ERR_EVAL = -1101,
  XB_ERR_EXPR2BIG = -1102,
  XB_ERR_INVARGS = -1103,
  XB_ERR_KIT = -1200,
  XB_ERR_NODBOPEN = -1201,
  XB_ERR_NODBPERM = -1202,
  XB_ERR_NODBFILE = -1203,
  XB_ERR_NOIDXFILE = -1204,
  XB_ERR_NODBDIR = -1205,
  XB_ERR_DIRPERM = -1206,
  XB_ERR_TBLNOTFOUND = -1207,
  XB_ERR_TBLEXISTS = -1208,
  XB_ERR_IDXEXISTS = -1209,
  XB_ERR_IDXNOTFOUND = -1210,
  XB_ERR_ORDERCOL = -1211,
  XB_ERR_ORDERIDX = -1212,
  XB_ERR_ORDERSRT = -1213,
  XB_ERR_ORDER = -1214,
  XB_ERR_WHERECOL = -1215,
  XB_ERR_COLUMN = -1216,
  XB_ERR_INVFUNCTION = -1217,
  XB_ERR_INVSTMTTYPE = -1218,
  XB_ERR_INVDATATYPE = -1219,
  XB_ERR_UNIQFILE = -1220,
  XB_ERR_IDXFILES = -1221,
  XB_ERR_IDXEXPR = -1222,
  XB_ERR_INVDATE = -1223,
  XB_ERR_SVEXEC = -1224,
  XB_ERR_OPNCURSOR = -1225,
  XB_ERR_SVPACK = -1226,
  XB_ERR_CORRDBF = -1227,
  XB_ERR_DECWIDTH = -1228,
  XB_ERR_DESCRIPTOR = -1229,
  XB_ERR_DBINUSE = -1230,
  XB_ERR_NUMFIT = -1231,  // its text (xb_fail_with_text) names the column
  XB_ERR_TEXTFIT = -1232,  // the same for a text
  XB_ERR_DUPLICATE_KEY = -340,  // the library's code for a duplicate key in a unique tag
};

// The text of a code (steps of sv_errmsg short of the log line): translates the table on the
// first call, sets sv_last_text from the table (a code without a row leaves it; parser codes from
// -1500 down keep the parser's text; -1200 takes the library's text), records the code's status
// in the report and returns sv_last_text. The caller logs the text when engine_status_logged of
// that status.
const std::string& engine_error_message(int32_t code);
bool engine_status_logged(int status);

// sv_status (core/backend/backend.h): after a library failure (-1200) the library's own code replaces
// sv_last_error first, so that the reply carries the library's code and text.

// The xBase library's last report in the engine's words: "CB4_DBERR" of the "rudav45" message
// catalogue (loaded when it lacks the key) with the code and the E4 key's text, then
// the pieces, each after a blank; a piece that would take the text past 254 characters ends it,
// except in a severe report; at most 255 characters.
std::string xb_kit_text();

// Takes the xBase library's current failure over: sv_kit_code := the library's code,
// sv_last_error := -1200, and the library's code is cleared, which lets the library work again.
void sv_latch_kit_error();

// One unique tag of a table for the duplicate-key detail: its key columns' names and the
// field texts of the record buffer (whole width, trailing blanks kept).
struct duplicate_key_column {
  std::string name;
  std::string field_text;
};
using duplicate_key_tag = std::vector<duplicate_key_column>;
// "Duplicated Data: " then per tag its columns as name='text' , tags joined by "\n\tOR : "; empty
// when there is no tag.
std::string duplicate_detail_text(const std::vector<duplicate_key_tag>& unique_tags);

// The engine's table of codes, keys and texts.
struct engine_text_table;
engine_text_table& engine_error_table();
