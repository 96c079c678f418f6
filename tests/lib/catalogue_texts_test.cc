// The shipped catalogues: every key the programs look up has a text, every text's conversions
// match the arguments its key is given with, and no text stands there undeclared.
// A key added to a catalogue is added here with its arguments: s a text, d an integer (a
// character for %c counts as one).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "lib/msgcat_line.h"

namespace {

using key_table = std::map<std::string, std::string>;

// Each key maps to its arguments in the order they are passed, one letter per argument: "sd" is a
// text, then an integer. An empty string means the text must contain no conversion at all.
key_table vqrthist_keys() {
  key_table t = {
      {"S_STARTING", ""}, {"S_LOADING", "s"}, {"S_RUNNING", ""}, {"S_SHUTDOWN", ""},
      {"F_INIT", ""}, {"F_NO_CTS", "s"}, {"F_NO_MBX", "s"}, {"F_CNT_MBX", "sd"}, {"F_CNT_SYS", "sd"},
      {"F_NO_MEMORY", ""}, {"F_OPEN_CT", "s"}, {"F_BAD_MBOX_FMT", "s"}, {"F_READ_CT", "s"},
      {"F_BAD_SYS_FMT", "s"}, {"F_BAD_TYPE", "s"}, {"F_DUP_MBX", "s"}, {"F_BADMINTAG", ""},
      {"F_GTMINPROH", ""}, {"F_NO_SYSCTS", "s"}, {"F_BAD_CT_SIZE", "sd"}, {"F_BAD_MBX", "s"},
      {"F_DUP_SCHEMA", "s"}, {"F_BADOPT", "s"}, {"F_NO_KERNEL", ""},
      {"W_OPTIONS", "s"},
      {"E_OPEN_LOG", ""}, {"E_NO_SCHNAME", "sd"}, {"E_NO_SFIELD_NAME", "sd"}, {"E_BAD_DIM", "ss"},
      {"E_BAD_FIELD_TYPE", "ss"}, {"E_NO_SRECORDS", "s"}, {"E_BAD_SCHEMA", "s"},
      {"ERR_HSMEMORY", ""}, {"ERR_HSMAXOPENS", "d"}, {"ERR_CLIENT_SESSIONS", "sd"}, {"ERR_STMT_MEMORY", "sds"}, {"ERR_SESSION_MEMORY", "ss"}, {"ERR_ROWS_MAX", "dds"}, {"ERR_READMBX", "d"}, {"ERR_WRITEMBX", "d"}, {"ERR_INVCODE", "d"}, {"ERR_BADBODY", "d"},
      {"ERR_ROWSCUT", "dd"}, {"ERR_TXNLOST", "s"}, {"ERR_TXNLOST_EXEC", "s"},
      {"ERR_TEXTLONG", "ddd"},
      {"ERR_INVTOUTMBX", ""}, {"ERR_PIECE_TOTAL", ""}, {"ERR_PIECE_ORDER", ""}, {"ERR_PIECE_MEMORY", ""}, {"ERR_PIECE_SENDER_GONE", "d"}, {"ERR_IORTMOTMBX", ""}, {"ERR_HISTORIAN_RESTARTED", ""},
      {"ERR_CORRUPT_HANDLE", ""}, {"ERR_HANDLE_TYPE", ""}, {"ERR_REGISTER", "s"},
      {"ERR_HSENDOFFETCH", ""}, {"ERR_STATUS", "ds"}, {"ERR_INVDATE", ""}, {"ERR_VQDATATYPE", "s"}, {"ERR_HSUNSUPPTYPE", "s"},
      {"HSNOMATCH", "ss"}, {"HSNOTSUPPORTED", ""}, {"SCHNOMATCH", "ss"}, {"HSDISABLED", "s"},
      {"ERR_TABLE_NAME", "sd"}, {"ERR_OPER_FIELDS", "s"},
      {"SQLTIMEDOUT", "ss"}, {"SQLDISABLED", "ss"}, {"UPDDBSTAT", "s"},
      {"ERRINIFILE", ""}, {"ERRINISECT", "s"}, {"ERRINIALIAS", "s"},
      {"ERRINIKEY", "sss"}, {"ERRINICODE", "sss"},
      {"DBINACTIVE", "s"}, {"DBACTIVE", "s"}, {"DBCONNECTING", "s"}, {"DBDISCONNECTING", "s"},
      {"DBFATALERROR", "s"}, {"DBFATALCAUSE", "sds"}, {"DBTIMEKEPT", "ss"},
      {"STA_HS_OPEN", "s"}, {"STA_HS_CLOS", "s"}, {"STA_HS_CLST", "s"}, {"STA_HS_PREP", "s"},
      {"STA_HS_FLTR", "s"},
      {"ODBCERR_INVHANDLE", ""}, {"ODBCERR_STILLEXEC", ""}, {"ODBCERR_NEEDDATA", ""},
      {"ODBCERR_NOTHANDLED", "d"}, {"ODBCERR_NOCONFORM", ""}, {"ODBCERR_CONNLONG", ""}, {"ODBCERR_NOTYET", "s"},
      {"ODBCERR_NOCOLUMNS", ""}, {"ODBCERR_FETCHARGS", ""}, {"ODBCERR_EXECARGS", ""},
      {"ODBCERR_RESULTLOST", ""},
      {"ODBCERR_TABLENAME", "s"}, {"ODBCERR_NOTSELECT", "s"}, {"ODBCERR_SERIALREF", "s"}, {"ODBCERR_SERIALSET", "s"},
      {"SYBERR_DBINIT", ""}, {"SYBERR_HOSTNAME", ""}, {"SYBERR_MAXPROCS", "d"}, {"SYBERR_RETPROC", "d"},
      {"SYBERR_CANCELLED", ""}, {"SYBERR_NORESULT", ""}, {"SYBERR_FAILED", ""}, {"SYBERR_ARGUMENT", "s"}, {"SYBERR_MARKERS", ""}, {"SYBERR_BADNAME", "s"}, {"SYBERR_RANGE", "dds"}, {"SYBERR_SERIALREF", "s"}, {"SYBERR_NOSERIAL", "s"},
      {"OCIERR_SLEEP", "dd"}, {"OCIERR_TOOLONG", "s"}, {"OCIERR_ARGUMENT", "s"}, {"OCIERR_CALLNOTRUN", "d"},
  };
  // the back-end error line: line feed, statement, error code, line feed, error text
  for (const char* f : {"OPEN", "CLOS", "COMM", "ROLL", "DESC", "DSQL", "UNIQ", "IMMD", "CLST", "PREP", "EXEC",
                        "FTCH", "NXID", "RDID", "SUID", "SHUT", "ESMP", "FSMP", "MAXR", "SCHM", "OPER", "FLTR",
                        "UNKN"})
    t[std::string("FNC_HS_") + f] = "dsdds";
  // At this point the table holds every listed key plus the 23 FNC_HS_ names; because they are set
  // through t[...], a listed key of the same name would be overwritten with "dsdds".
  return t;
}

// Every key is the HSIPC_ prefix plus one of the names, and none of them takes an argument.
key_table hslib_keys() {
  key_table t;
  for (const char* s : {"HS_SUCCN", "HS_SUCCY", "HS_REGST", "HSMAXOPENS", "HSMEMORY", "HSCONNECT", "HSPREPARE",
                        "HSSTMTID", "HSENDOFFETCH", "HSNOMATCH", "HSTIMEDOUT", "HSINVOPEN", "HSINVSTMT",
                        "HSDISABLED", "HSNOTSUPPORTED", "HSDBERROR", "HSUNKNOWN", "HSDUPLICATE", "HSTBLEXISTS",
                        "HSFLDEXISTS", "HSNOTABLE", "HSNOFIELD", "HSNDXEXISTS", "HSSCHNOMATCH", "HSINVTOUTMBX",
                        "HSUNSUPPTYPE", "HSDBLINKFAIL", "VQERROR"})
    t[std::string("HSIPC_") + s] = "";
  return t;
}

// Three groups: SQL and CB4 keys without arguments, SQL syntax keys with one text, and E4 keys
// without arguments; CB4_DBERR alone takes an integer followed by a text.
key_table rudav45_keys() {
  key_table t;
  for (const char* k :
       {"SQLWRN_NOTFOUND", "SQLERR_MEMORY", "SQLERR_EVAL", "SQLERR_EXPR2BIG", "SQLERR_INVARGS", "SQLERR_NODBOPEN",
        "SQLERR_NODBPERM", "SQLERR_NODBFILE", "SQLERR_NOIDXFILE", "SQLERR_NODBDIR", "SQLERR_DIRPERM",
        "SQLERR_TBLNOTFOUND", "SQLERR_TBLEXISTS", "SQLERR_IDXEXISTS", "SQLERR_IDXNOTFOUND", "SQLERR_ORDERCOL",
        "SQLERR_ORDERIDX", "SQLERR_ORDERSRT", "SQLERR_ORDER", "SQLERR_WHERECOL", "SQLERR_COLUMN",
        "SQLERR_INVFUNCTION", "SQLERR_INVSTMTTYPE", "SQLERR_INVDATATYPE", "SQLERR_UNIQFILE", "SQLERR_IDXFILES",
        "SQLERR_IDXEXPR", "SQLERR_INVDATE", "SQLERR_SVEXEC", "SQLERR_OPNCURSOR", "SQLERR_SVPACK", "SQLERR_CORRDBF",
        "SQLERR_NOTABLE", "SQLERR_EXPSEARCH", "CB4_SEVERR"})
    t[k] = "";
  for (const char* k :
       {"SQLERR_SYNTAX", "SQLERR_UNSUPP", "SQLERR_GARBAGE", "SQLERR_EXPCLSPAREN", "SQLERR_EXPON", "SQLERR_EXPOPNPAREN",
        "SQLERR_EXPCOMMA", "SQLERR_EXPDATATYPE", "SQLERR_EXPNUMBER", "SQLERR_EXPPARAM", "SQLERR_EXPAND",
        "SQLERR_EXPNULL", "SQLERR_EXPWHERE", "SQLERR_EXPFROM", "SQLERR_EXPBY", "SQLERR_EXPSET", "SQLERR_EXPEQUAL",
        "SQLERR_EXPINDEX", "SQLERR_EXPINTO", "SQLERR_EXPTABLE", "SQLERR_EXPVALUES", "SQLERR_EXPRELOP",
        "SQLERR_EXPBOOLOP", "SQLERR_EXPCOLNAME", "SQLERR_EXPTBLNAME", "SQLERR_EXPIDXNAME", "SQLERR_INVNUMBER",
        "SQLERR_EXPORDER", "SQLERR_RESERVED"})
    t[k] = "s";
  t["CB4_DBERR"] = "ds";
  for (const char* k :
       {"E4CREATE", "E4OPEN", "E4READ", "E4SEEK", "E4WRITE", "E4CLOSE", "E4REMOVE", "E4LOCK", "E4UNLOCK", "E4LEN",
        "E4LEN_SET", "E4RENAME", "E4DATA", "E4RECORD_LEN", "E4FIELD_NAME", "E4FIELD_TYPE", "E4INDEX", "E4ENTRY",
        "E4UNIQUE", "E4TAG_NAME", "E4KEYSIZE", "E4COMMA_EXPECTED", "E4COMPLETE", "E4DATA_NAME", "E4NUM_PARMS",
        "E4OVERFLOW", "E4RIGHT_MISSING", "E4TYPE_SUB", "E4UNREC_FUNCTION", "E4UNREC_OPERATOR", "E4UNREC_VALUE",
        "E4UNTERMINATED", "E4MEMORY", "E4INFO", "E4PARM", "E4RESULT"})
    t[k] = "";
  return t;
}

// The keys of a catalogue file, read with the catalogue's own line parser.
std::vector<std::string> file_keys(const std::string& path) {
  // Keys are kept in file order with duplicates, so check_catalogue can count repeats.
  std::vector<std::string> keys;
  std::ifstream in(path);
  std::string line, key, text;
  while (std::getline(in, line)) {
    // Tabs become blanks before parsing, so a key followed by a tab is split the same way as one
    // followed by a blank.
    for (char& c : line)
      if (c == '\t') c = ' ';
    // key and text are reused from line to line; only a line the parser accepts adds a key, and
    // comments or blank lines that give no entry add nothing.
    if (msgcat_parse_line(line, &key, &text)) keys.push_back(key);
  }
  return keys;
}

// Two directions are checked. Every declared key must have a text whose conversions match its
// arguments, and every key found in the catalogue file must be declared and must appear exactly
// once. The name picks both the catalogue that is loaded and msg/en/<name>.txt.
void check_catalogue(const char* name, const key_table& keys) {
  SCOPED_TRACE(name);
  std::string dir = VQ_SOURCE_DIR;
  // The directory is set only for this load and set back right after it, so later loads are not
  // pointed at the source tree.
  msgcat_set_dir(dir.c_str());
  msgcat* tree = msgcat_load_tree_lang(nullptr, name, "en");
  msgcat_set_dir("");
  // ASSERT stops this test here, because every lookup below needs the loaded tree.
  ASSERT_NE(tree, nullptr);
  for (const auto& [key, args] : keys) {
    const char* text = msgcat_lookup_tree(tree, key.c_str());
    // A lookup that finds no text returns something equal to the key, and this check treats that
    // as missing.
    EXPECT_NE(std::string(text), key) << key << " has no text";
    std::vector<msgarg_kind> kinds;
    // Any letter other than 's' counts as an integer, which is how a character for %c passes as
    // 'd'.
    for (char a : args) kinds.push_back(a == 's' ? msgarg_kind::text : msgarg_kind::integer);
    std::string why;
    // why receives the reason for a mismatch, and it is printed together with the key and its
    // text.
    EXPECT_TRUE(msg_format_check(text, kinds, &why)) << key << ": \"" << text << "\": " << why;
  }
  std::map<std::string, int> seen;
  for (const std::string& key : file_keys(dir + "/msg/en/" + name + ".txt")) {
    EXPECT_TRUE(keys.count(key)) << key << " is not declared with its arguments";
    // seen starts each key at 0, so the first occurrence makes it 1 and any repeat makes it 2 and
    // fails.
    EXPECT_EQ(++seen[key], 1) << key << " appears twice";
  }
  // The tree is freed only after both passes, since text points into it.
  msgcat_free(tree);
}

// Each catalogue is its own test, so a failure in one does not hide the results of the others.
TEST(CatalogueTexts, Vqrthist) { check_catalogue("vqrthist", vqrthist_keys()); }
TEST(CatalogueTexts, Hslib) { check_catalogue("hslib", hslib_keys()); }
TEST(CatalogueTexts, Rudav45) { check_catalogue("rudav45", rudav45_keys()); }

}  // namespace
