// The dBASE engine's error state, error table, status mapping and duplicate-key detail.
#include "backends/xbase/engine/engine_errors.h"

#include <cstdio>

#include "backends/xbase/engine/engine_texts.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "platform/xbase/xbase.h"

xb_error_state xb_errors;

namespace {

constexpr std::size_t kit_text_limit = 254;  // pieces stop short of it (severe reports excepted)

// In this order: translation takes the first row's key as the sign that the message catalogue
// holds the
// engine's texts, and a code is found at its first row.
engine_text_row error_rows[] = {
    {100, "SQLWRN_NOTFOUND", "No rows found or end of result table."},
    {-1100, "SQLERR_MEMORY", "Memory allocation failure."},
    {-1101, "SQLERR_EVAL", "Error in evaluating where clause."},
    {-1102, "SQLERR_EXPR2BIG", "Where clause is too large."},
    {-1103, "SQLERR_INVARGS", "Invalid arguments passed to function."},
    {-1201, "SQLERR_NODBOPEN", "No sv_open call has been issued."},
    {-1202, "SQLERR_NODBPERM", "User has no read/write permissions on dBASEIV file."},
    {-1203, "SQLERR_NODBFILE", "dBASEIV file is missing."},
    {-1204, "SQLERR_NOIDXFILE", "dBASEIV index file is missing."},
    {-1205, "SQLERR_NODBDIR", "Database directory does not exist."},
    {-1206, "SQLERR_DIRPERM", "Database directory cannot be accessed by user."},
    {-1207, "SQLERR_TBLNOTFOUND", "Table does not exist."},
    {-1208, "SQLERR_TBLEXISTS", "Table exists."},
    {-1209, "SQLERR_IDXEXISTS", "Index exists."},
    {-1210, "SQLERR_IDXNOTFOUND", "Index does not exist."},
    {-1211, "SQLERR_ORDERCOL", "A column name in an order by clause does not exist in the table."},
    {-1212, "SQLERR_ORDERIDX", "The order by clause does not match an index."},
    {-1213, "SQLERR_ORDERSRT", "Mixing ASC/DESC is not a supported feature."},
    {-1214, "SQLERR_ORDER", "Order by clause has incorrect syntax."},
    {-1215, "SQLERR_WHERECOL", "A column name in a where clause does not exist in the table."},
    {-1216, "SQLERR_COLUMN", "A column name in the SQL statement does not exist in the table."},
    {-1217, "SQLERR_INVFUNCTION",
     "SQL statement type does not match exec function type in db4exec()."},
    {-1218, "SQLERR_INVSTMTTYPE",
     "An attempt was made to execute an unknown SQL statement type in db4_exec()."},
    {-1219, "SQLERR_INVDATATYPE", "An unknown data type exists in the table."},
    {-1220, "SQLERR_UNIQFILE", "Could not create a unique dBASEIV file name."},
    {-1221, "SQLERR_IDXFILES", "No more than nine indexes per table is allowed."},
    {-1222, "SQLERR_IDXEXPR", "An attempt was made to create an index with an invalid index expression."},
    {-1223, "SQLERR_INVDATE", "An invalid DATE expression has been detected."},
    {-1224, "SQLERR_SVEXEC", "Must execute SELECT statement before a fetch."},
    {-1225, "SQLERR_OPNCURSOR", "Cannot DROP TABLE or DROP/CREATE INDEX while table is in use."},
    {-1226, "SQLERR_SVPACK", "Table has been PACKED must reexecute SELECT statement."},
    {-1227, "SQLERR_CORRDBF", "Table improperly closed.  Verify table before proceeding."},
    {-1230, "SQLERR_DBINUSE", "Database directory is in use by another historian process."},
};
engine_text_table error_table{error_rows, sizeof error_rows / sizeof error_rows[0]};

}  // namespace

const std::string& sv_last_text() { return sv_report().text; }

void xb_set_last_text(std::string_view text) {
  sv_report().text.assign(text.substr(0, sv_last_text_max));
}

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

bool engine_status_logged(int status) { return status >= 16 && status <= 28; }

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
  if (std::string_view(msgcat_lookup("E4OPEN")) == "E4OPEN") msgcat_load("rudav45");
  const xbase_error_report& report = last_xbase_error_report;
  std::string text;
  // Checked: a message text that does not take (integer, text) shows as itself with the two
  // values after it, so a missing message catalogue still gives the key and the code.
  if (const char* key = xbase_error_key(report.code))
    text = msgcat_format("CB4_DBERR", report.code, msgcat_lookup(key));
  for (const std::string& piece : report.pieces) {
    if (!report.severe && text.size() + 1 + piece.size() > kit_text_limit) break;
    text += ' ';
    text += piece;
  }
  if (text.size() > 255) text.resize(255);
  return text;
}

const std::string& engine_error_message(int32_t code) {
  engine_text_table_ready(error_table);
  if (code == 0) {
    sv_report().text.clear();
    return sv_report().text;
  }
  if (code == XB_ERR_KIT) {
    xb_set_last_text(xb_kit_text());
  } else if (code == xb_errors.composed_code) {
    // The failure's own text stands.
  } else if (code > -1500 && code < 1500) {
    // Parser codes keep the text the parser composed; a code without a row leaves the text.
    if (const engine_text_row* row = engine_text_find(error_table, code)) xb_set_last_text(row->text);
  }
  sv_report().status = sv_status(code);
  return sv_report().text;
}

void xb_print_kit_report(const xbase_error_report& report) {
  std::string text = xb_kit_text();
  if (report.severe) text = std::string(msgcat_lookup("CB4_SEVERR")) + text;
  std::fprintf(stderr, "%s\n", text.c_str());
}

void sv_latch_kit_error() {
  xb_errors.sv_kit_code = last_xbase_error_code;
  sv_last_error = XB_ERR_KIT;
  last_xbase_error_code = 0;
}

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
