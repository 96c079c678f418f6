// The status and function name tables.
#include "lib/hs_names.h"

namespace {

// Indexed by status code; its 29 entries cover 0 to 28, with empty texts at 13 and 15.
const char* const k_status_names[29] = {
    "HS_SUCCN",     "HS_SUCCY",     "HS_REGST",     "HSMAXOPENS",  "HSMEMORY",     "HSCONNECT",
    "HSPREPARE",    "HSSTMTID",     "HSENDOFFETCH", "HSNOMATCH",   "HSTIMEDOUT",   "HSINVOPEN",
    "HSINVSTMT",    "",             "HSDISABLED",   "",            "HSNOTSUPPORTED", "HSDBERROR",
    "HSUNKNOWN",    "HSDUPLICATE",  "HSTBLEXISTS",  "HSFLDEXISTS", "HSNOTABLE",    "HSNOFIELD",
    "HSNDXEXISTS",  "HSSCHNOMATCH", "HSINVTOUTMBX", "HSUNSUPPTYPE", "HSDBLINKFAIL",
};

// Indexed by function code; entry 0 is the fallback for codes outside 1 to 22.
const char* const k_function_names[23] = {
    "FNC_HS_UNKN", "FNC_HS_OPEN", "FNC_HS_CLOS", "FNC_HS_COMM", "FNC_HS_ROLL", "FNC_HS_DESC",
    "FNC_HS_DSQL", "FNC_HS_UNIQ", "FNC_HS_IMMD", "FNC_HS_CLST", "FNC_HS_PREP", "FNC_HS_EXEC",
    "FNC_HS_FTCH", "FNC_HS_NXID", "FNC_HS_RDID", "FNC_HS_SUID", "FNC_HS_SHUT", "FNC_HS_ESMP",
    "FNC_HS_FSMP", "FNC_HS_MAXR", "FNC_HS_SCHM", "FNC_HS_OPER", "FNC_HS_FLTR",
};

// Every entry begins with this prefix, so skipping it stays inside the string.
constexpr int k_prefix_length = 7;  // "FNC_HS_"

}  // namespace

const char* hs_status_name(int status) {
  return (status >= 0 && status <= 28) ? k_status_names[status] : "VQERROR";
}

const char* hs_function_name(int function) {
  return (function >= 1 && function <= 22) ? k_function_names[function] : k_function_names[0];
}

// Points into the table's literal with no copy, so code 21 gives "OPER".
const char* hs_function_short_name(int function) { return hs_function_name(function) + k_prefix_length; }
