// The dBASE engine's error state, error table, status mapping and duplicate-key detail.
#include "backends/xbase/engine/engine_errors.h"

#include <cstdio>

#include "backends/xbase/engine/engine_texts.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "platform/xbase/xbase.h"

// The error state that every engine entry shares. xb_fail_with_text and sv_latch_kit_error fill
// it, and xb_error_state_clear empties its kit and composed codes but leaves last_table as it is.
xb_error_state xb_errors;

namespace {

// xb_kit_text adds a non-severe piece only while the text, one blank and the piece together fit in
// 254 characters. For example, a 250-character text takes a 3-character piece (254) but not a
// 4-character one, and that first refused piece ends the list.
constexpr std::size_t kit_text_limit = 254;  // pieces stop short of it (severe reports excepted)

// In this order: translation takes the first row's key as the sign that the message catalogue
// holds the engine's texts, and a code is found at its first row.
constexpr engine_text_row error_rows[] = {
    {XB_NOTFOUND, "SQLWRN_NOTFOUND", "No rows found or end of result table."},
    {XB_ERR_MEMORY, "SQLERR_MEMORY", "Memory allocation failure."},
    {XB_ERR_EVAL, "SQLERR_EVAL", "Error in evaluating where clause."},
    {XB_ERR_EXPR2BIG, "SQLERR_EXPR2BIG", "Where clause is too large."},
    {XB_ERR_INVARGS, "SQLERR_INVARGS", "Invalid arguments passed to function."},
    {XB_ERR_NODBOPEN, "SQLERR_NODBOPEN", "No sv_open call has been issued."},
    {XB_ERR_NODBPERM, "SQLERR_NODBPERM", "User has no read/write permissions on dBASEIV file."},
    {XB_ERR_NODBFILE, "SQLERR_NODBFILE", "dBASEIV file is missing."},
    {XB_ERR_NOIDXFILE, "SQLERR_NOIDXFILE", "dBASEIV index file is missing."},
    {XB_ERR_NODBDIR, "SQLERR_NODBDIR", "Database directory does not exist."},
    {XB_ERR_DIRPERM, "SQLERR_DIRPERM", "Database directory cannot be accessed by user."},
    {XB_ERR_TBLNOTFOUND, "SQLERR_TBLNOTFOUND", "Table does not exist."},
    {XB_ERR_TBLEXISTS, "SQLERR_TBLEXISTS", "Table exists."},
    {XB_ERR_IDXEXISTS, "SQLERR_IDXEXISTS", "Index exists."},
    {XB_ERR_IDXNOTFOUND, "SQLERR_IDXNOTFOUND", "Index does not exist."},
    {XB_ERR_ORDERCOL, "SQLERR_ORDERCOL", "A column name in an order by clause does not exist in the table."},
    {XB_ERR_ORDERIDX, "SQLERR_ORDERIDX", "The order by clause does not match an index."},
    {XB_ERR_ORDERSRT, "SQLERR_ORDERSRT", "Mixing ASC/DESC is not a supported feature."},
    {XB_ERR_ORDER, "SQLERR_ORDER", "Order by clause has incorrect syntax."},
    {XB_ERR_WHERECOL, "SQLERR_WHERECOL", "A column name in a where clause does not exist in the table."},
    {XB_ERR_COLUMN, "SQLERR_COLUMN", "A column name in the SQL statement does not exist in the table."},
    {XB_ERR_INVFUNCTION, "SQLERR_INVFUNCTION",
     "SQL statement type does not match exec function type in db4exec()."},
    {XB_ERR_INVSTMTTYPE, "SQLERR_INVSTMTTYPE",
     "An attempt was made to execute an unknown SQL statement type in db4_exec()."},
    {XB_ERR_INVDATATYPE, "SQLERR_INVDATATYPE", "An unknown data type exists in the table."},
    {XB_ERR_UNIQFILE, "SQLERR_UNIQFILE", "Could not create a unique dBASEIV file name."},
    {XB_ERR_IDXFILES, "SQLERR_IDXFILES", "No more than nine indexes per table is allowed."},
    {XB_ERR_IDXEXPR, "SQLERR_IDXEXPR", "An attempt was made to create an index with an invalid index expression."},
    {XB_ERR_INVDATE, "SQLERR_INVDATE", "An invalid DATE expression has been detected."},
    {XB_ERR_SVEXEC, "SQLERR_SVEXEC", "Must execute SELECT statement before a fetch."},
    {XB_ERR_OPNCURSOR, "SQLERR_OPNCURSOR", "Cannot DROP TABLE or DROP/CREATE INDEX while table is in use."},
    {XB_ERR_SVPACK, "SQLERR_SVPACK", "Table has been PACKED must reexecute SELECT statement."},
    {XB_ERR_CORRDBF, "SQLERR_CORRDBF", "Table improperly closed.  Verify table before proceeding."},
    {XB_ERR_DBINUSE, "SQLERR_DBINUSE", "Database directory is in use by another historian process."},
};
// The table is translated as a whole at its first engine_text_table_ready. Codes with no row here
// (-1200, -1228, -1229, -1231, -1232, -340) never take a text from it.
engine_text_table error_table{error_rows};

}  // namespace

const std::string& sv_last_text() { return sv_report().text; }

// Keeps the first sv_last_text_max (287) characters, so a 300-character text keeps 287 and a
// shorter one stays whole.
void xb_set_last_text(std::string_view text) {
  sv_report().text.assign(text.substr(0, sv_last_text_max));
}

// composed_code is recorded before the text. That makes engine_error_message keep this text for
// the same code instead of replacing it with the table's row.
int xb_fail_with_text(int32_t code, std::string_view text) {
  xb_errors.composed_code = code;
  xb_set_last_text(text);
  return xb_fail(code);
}

void xb_error_state_clear() {
  xb_errors.sv_kit_code = 0;
  xb_errors.composed_code = 0;
}

engine_text_table& engine_error_table() { return error_table; }

// Statuses 16 through 28 inclusive are the ones whose text the caller logs; every other status
// goes unlogged.
bool engine_status_logged(int status) { return status >= 16 && status <= 28; }

// Any code not listed here maps to HSDBERROR. For -1200, the latched library code replaces
// sv_last_error first. So a latched -340 gives HSDUPLICATE, and any other latched code gives
// HSDBERROR.
int sv_status(int32_t code) {
  switch (code) {
    case 0: return HS_SUCCN;
    case XB_NOTFOUND: return HSENDOFFETCH;
    case -1501: return HSNOTSUPPORTED;
    case XB_ERR_TBLEXISTS: return HSTBLEXISTS;
    case XB_ERR_TBLNOTFOUND: return HSNOTABLE;
    case XB_ERR_DUPLICATE_KEY: return HSDUPLICATE;
    case XB_ERR_KIT:
      sv_last_error = xb_errors.sv_kit_code;
      return xb_errors.sv_kit_code == XB_ERR_DUPLICATE_KEY ? HSDUPLICATE : HSDBERROR;
    default: return HSDBERROR;
  }
}

std::string xb_kit_text() {
  // The catalogue returns the key itself for a key it lacks. So E4OPEN coming back unchanged means
  // the library's texts are not loaded yet.
  if (std::string_view(msgcat_lookup("E4OPEN")) == "E4OPEN") msgcat_load("rudav45");
  const xbase_error_report& report = last_xbase_error_report;
  std::string text;
  // Checked: a message text that does not take (integer, text) shows as itself with the two
  // values after it, so a missing message catalogue still gives the key and the code.
  if (const char* key = xbase_error_key(report.code))
    text = msgcat_format("CB4_DBERR", report.code, msgcat_lookup(key));
  // Pieces go in their stored order, each after one blank. In a severe report every piece is
  // added, and only the final cut bounds the text.
  for (const std::string& piece : report.pieces) {
    if (!report.severe && text.size() + 1 + piece.size() > kit_text_limit) break;
    text += ' ';
    text += piece;
  }
  // Whichever path led here, the result is cut to 255 characters.
  if (text.size() > 255) text.resize(255);
  return text;
}

// The order of steps matters. The table is made ready before any lookup. Code 0 empties the text
// and returns without touching the status. Every other code ends by recording sv_status in the
// report.
const std::string& engine_error_message(int32_t code) {
  engine_text_table_ready(error_table);
  if (code == 0) {
    sv_report().text.clear();
    return sv_report().text;
  }
  // A library failure rebuilds the text from the library's last report on each call.
  if (code == XB_ERR_KIT) {
    xb_set_last_text(xb_kit_text());
  } else if (code == xb_errors.composed_code) {
    // The failure's own text stands.
  } else if (code > -1500 && code < 1500) {
    // Parser codes keep the text the parser composed; a code without a row leaves the text.
    if (const engine_text_row* row = engine_text_find(error_table, code))
      xb_set_last_text(engine_text_of(error_table, *row));
  }
  // For -1200, sv_status also rewrites sv_last_error with the latched library code, so this call
  // changes sv_last_error for library failures.
  sv_report().status = sv_status(code);
  return sv_report().text;
}

// The argument is read only for its severe flag. The text itself comes from
// last_xbase_error_report through xb_kit_text, and the severe prefix goes in front of it.
void xb_print_kit_report(const xbase_error_report& report) {
  std::string text = xb_kit_text();
  if (report.severe) text = std::string(msgcat_lookup("CB4_SEVERR")) + text;
  std::fprintf(stderr, "%s\n", text.c_str());
}

// This must run while the library's failure is still current. It copies last_xbase_error_code
// before zeroing it, and in the other order it would latch 0.
void sv_latch_kit_error() {
  xb_errors.sv_kit_code = last_xbase_error_code;
  sv_last_error = XB_ERR_KIT;
  last_xbase_error_code = 0;
}

// Example: one tag with column ID holding "7  " and another with NAME holding "AB" give:
// Duplicated Data: ID='7  ' , a newline and tab, then OR : NAME='AB' . Each column is followed by
// a blank.
std::string duplicate_detail_text(const std::vector<duplicate_key_tag>& unique_tags) {
  std::string out;
  for (const duplicate_key_tag& tag : unique_tags) {
    out += out.empty() ? "Duplicated Data: " : "\n\tOR : ";
    for (const duplicate_key_column& col : tag) {
      out += col.name;
      out += "='";
      out += col.field_text;
      out += "' ";
    }
  }
  return out;
}
