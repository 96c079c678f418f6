// A scripted ODBC driver for the tests: a shared object that unixODBC loads through
// DRIVER=<path of this file>, and that plays whatever data source its script describes. It stands
// in for the products and drivers that no server here can be (SQL Server, DB2, Oracle, Informix,
// ACCESS ...), and lets a test queue any error, return code or delay a real driver would give.
//
// The connection string names the script: DRIVER=...;SCRIPT=/path/script.json[;LOG=/path/calls.log].
// Every call that reaches the driver is appended to the log file as one line, its name first (a
// password in the connection string shows as PWD=***).
//
// The script is JSON; every key may be left out:
//   "dbms_name", "driver_name", "dbms_ver", "driver_ver", "procedures": SQLGetInfo's texts
//   "api_conformance", "txn_capable", "cursor_commit", "cursor_rollback": its u16 answers
//   "info_errors": {key: answer}: SQLGetInfo of that key gives the answer instead
//   "functions": [names]: of SQLExtendedFetch, SQLParamOptions, SQLRowCount, SQLDescribeParam
//       and SQLNumParams only those listed are reported (all when the key is absent)
//   "autocommit": false: switching autocommit on fails with HYC00
//   "connect": answer: SQLDriverConnect's answer; "disconnect": answer: SQLDisconnect's
//   "types": [{"name", "type", "params" (CREATE_PARAMS, null when absent), "auto_increment"}]
//   "type_info_still_executing": n, "type_info_error": answer
//   "fetch": {"still_executing": n}: each SQLFetch answers SQL_STILL_EXECUTING n times first;
//       {"error_after": n, "error": answer}: a fetch once n rows of a result came gives the answer
//   "drop": answer: SQLFreeStmt SQL_DROP (and SQLFreeHandle of a statement) gives the answer; a
//       statement whose drop failed is kept until the process ends
//   "connect_later": {"after": n, answer}: the SQLDriverConnect calls of the process on this
//       script after its first n give the answer (a second connection refused)
//   "rowset_size": answer: setting SQL_ROWSET_SIZE gives the answer (accepted when absent)
//   SQLExtendedFetch fetches the next rowset into column-wise bindings (values given as texts
//       "YYYY-MM-DD hh:mm:ss.fff", "hh:mm:ss" or "YYYY-MM-DD" for the date and time types)
//   "statements": [{"sql": text it begins with (any case), "times": uses (unlimited), answer,
//       "still_executing": n, "row_count": n, "columns": [{"name", "type", "size" (255),
//       "digits" (0)}], "rows": [[values]], "prepare": answer of SQLPrepare, "outputs": [values]
//       written into the output parameters (null: SQL_NULL_DATA), "fail_row": k (a parameter
//       array stops with the rule's error at row k, counting k + 1 rows processed), "params":
//       [{"type", "size", "digits"}] (SQLNumParams and SQLDescribeParam; without it SQLNumParams
//       counts the '?' of the text and SQLDescribeParam fails)}]. A prepared statement's rule
//       gives its columns before it is executed; a prepare that fails counts as a use. SQLStatistics runs the rule of
//       "SQLStatistics <table>" ("<owner>.<table>" with an owner).
// SQLBindParameter logs its buffer type, SQL type, column size, digits and buffer length;
// SQLParamOptions logs the row count; SQLExecute logs, after its own line, one line
// "row r: v|v|..." per parameter row with the values it reads from the bound buffers.
//   "log": the call log, when the connection string names none
// An answer is {"return": "success" | "info" | "error" | "no_data", "diags": [{"state", "native",
// "text"}]}: "info" and "error" queue the diagnostics, read back in order by SQLGetDiagRec (the
// driver manager's SQLError). A statement no rule matches succeeds with no result.
#include <sql.h>
#include <sqlext.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

struct Diag {
  std::string state, text;
  SQLINTEGER native = 0;
};

struct Column {
  std::string name;
  SQLSMALLINT type = SQL_VARCHAR;
  SQLULEN size = 255;
  SQLSMALLINT digits = 0;
};

struct ResultSet {
  std::vector<Column> columns;
  std::vector<std::vector<json>> rows;
};

struct Binding {
  SQLSMALLINT c_type = 0;
  SQLPOINTER target = nullptr;
  SQLLEN length = 0;
  SQLLEN* indicator = nullptr;
};

struct Handle {
  std::vector<Diag> diags;
};

struct Env : Handle {};

struct Dbc : Handle {
  json script = json::object();
  std::string log_path;
  bool connected = false;
  // How many more times SQLGetTypeInfo answers SQL_STILL_EXECUTING before it runs.
  int type_info_delay = -1;
  // Times each statement rule has been used, for rules limited by "times".
  std::vector<int> rule_uses;
};

struct Parameter {
  SQLSMALLINT io_type = SQL_PARAM_INPUT;
  SQLSMALLINT c_type = 0;
  SQLPOINTER value = nullptr;
  SQLLEN length = 0;
  SQLLEN* indicator = nullptr;
};

struct Stmt : Handle {
  Dbc* dbc = nullptr;
  std::vector<Parameter> parameters;
  SQLULEN param_rows = 1;
  SQLULEN* processed = nullptr;
  SQLUSMALLINT* param_status = nullptr;
  std::string prepared;
  std::optional<ResultSet> result;
  std::optional<ResultSet> described;  // the prepared statement's columns, before it runs
  json params;                         // the prepared statement's rule's "params", if any
  size_t next_row = 0;
  SQLLEN row_count = -1;
  SQLULEN rowset_size = 1;
  std::vector<Binding> bindings;
  // A call that answers SQL_STILL_EXECUTING counts down here until it runs.
  std::string pending_call;
  int pending_left = 0;
};

void log_call(const Dbc* dbc, const std::string& line) {
  if (!dbc || dbc->log_path.empty()) return;
  std::ofstream out(dbc->log_path, std::ios::app);
  out << line << '\n';
}

// The start of every call on a handle: its queue from the call before is gone, and the call logged.
void enter(Handle* h, const Dbc* dbc, const std::string& line) {
  h->diags.clear();
  log_call(dbc, line);
}

// key=value pairs separated by ';', keys ignoring case.
std::string connect_attr(const std::string& text, const std::string& key) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(pos, end - pos);
    size_t eq = pair.find('=');
    if (eq != std::string::npos && eq == key.size() &&
        strncasecmp(pair.c_str(), key.c_str(), key.size()) == 0)
      return pair.substr(eq + 1);
    pos = end + 1;
  }
  return {};
}

// The connection string as it may be logged: a password never is.
std::string masked(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(pos, end - pos);
    if (strncasecmp(pair.c_str(), "PWD=", 4) == 0) pair = "PWD=***";
    out += pair;
    if (end < text.size()) out += ';';
    pos = end + 1;
  }
  return out;
}

std::string text_of(SQLCHAR* text, SQLINTEGER length) {
  if (!text) return {};
  if (length == SQL_NTS) return reinterpret_cast<char*>(text);
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(std::max<SQLINTEGER>(length, 0)));
}

// Copies a text into an output buffer of `size` bytes; SQL_SUCCESS_WITH_INFO when it was cut.
SQLRETURN put_text(const std::string& value, SQLPOINTER out, SQLLEN size, SQLLEN* length) {
  if (length) *length = static_cast<SQLLEN>(value.size());
  if (!out || size <= 0) return value.empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  size_t n = std::min(value.size(), static_cast<size_t>(size - 1));
  std::memcpy(out, value.data(), n);
  static_cast<char*>(out)[n] = '\0';
  return n < value.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

std::vector<Diag> diags_of(const json& list) {
  std::vector<Diag> out;
  if (!list.is_array()) return out;
  for (const json& d : list)
    out.push_back({d.value("state", std::string("HY000")), d.value("text", std::string("[scripted] error")),
                   d.value("native", 0)});
  return out;
}

// "error" and "info" queue the rule's diagnostics; every other answer queues none.
SQLRETURN scripted_return(Handle* h, const json& rule) {
  std::string ret = rule.value("return", std::string("success"));
  h->diags = diags_of(rule.value("diags", json::array()));
  if (ret == "error") return SQL_ERROR;
  if (ret == "info") return SQL_SUCCESS_WITH_INFO;
  if (ret == "no_data") return SQL_NO_DATA;
  h->diags.clear();
  return SQL_SUCCESS;
}

SQLRETURN fail(Handle* h, const char* state, const std::string& text) {
  h->diags = {{state, "[scripted] " + text, 0}};
  return SQL_ERROR;
}

// Counts a call down through SQL_STILL_EXECUTING: the first call of `name` starts the count at
// `times`, later calls of it answer SQL_STILL_EXECUTING until the count is spent.
bool still_executing(Stmt* s, const std::string& name, int times) {
  if (s->pending_call != name) {
    s->pending_call = name;
    s->pending_left = times;
  }
  if (s->pending_left > 0) {
    --s->pending_left;
    return true;
  }
  s->pending_call.clear();
  return false;
}

ResultSet type_table(const json& script) {
  static const char* const names[] = {
      "TYPE_NAME",        "DATA_TYPE",       "COLUMN_SIZE",  "LITERAL_PREFIX",     "LITERAL_SUFFIX",
      "CREATE_PARAMS",    "NULLABLE",        "CASE_SENSITIVE", "SEARCHABLE",       "UNSIGNED_ATTRIBUTE",
      "FIXED_PREC_SCALE", "AUTO_UNIQUE_VALUE", "LOCAL_TYPE_NAME", "MINIMUM_SCALE", "MAXIMUM_SCALE",
      "SQL_DATA_TYPE",    "SQL_DATETIME_SUB", "NUM_PREC_RADIX", "INTERVAL_PRECISION"};
  ResultSet rs;
  for (size_t i = 0; i < std::size(names); ++i)
    rs.columns.push_back({names[i], i == 0 || i == 3 || i == 4 || i == 5 || i == 12 ? SQLSMALLINT(SQL_VARCHAR)
                                                                                    : SQLSMALLINT(SQL_SMALLINT)});
  for (const json& t : script.value("types", json::array())) {
    std::vector<json> row(std::size(names), json());
    row[0] = t.value("name", std::string());
    row[1] = t.value("type", 0);
    row[2] = t.value("size", 255);
    if (t.contains("params") && !t["params"].is_null()) row[5] = t["params"];
    row[6] = 1;
    row[11] = t.value("auto_increment", 0);
    rs.rows.push_back(std::move(row));
  }
  return rs;
}

ResultSet result_of(const json& rule) {
  ResultSet rs;
  for (const json& c : rule.value("columns", json::array()))
    rs.columns.push_back({c.value("name", std::string()), static_cast<SQLSMALLINT>(c.value("type", SQL_VARCHAR)),
                          c.value("size", SQLULEN(255)), static_cast<SQLSMALLINT>(c.value("digits", 0))});
  for (const json& r : rule.value("rows", json::array())) rs.rows.push_back(r.get<std::vector<json>>());
  return rs;
}

// The first statement rule whose "sql" begins the text (ignoring case) and that has uses left.
const json* find_rule(Dbc* dbc, const std::string& sql, size_t* index) {
  static const json none = json::array();
  const json& rules = dbc->script.contains("statements") ? dbc->script["statements"] : none;
  if (dbc->rule_uses.size() < rules.size()) dbc->rule_uses.resize(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    std::string head = rules[i].value("sql", std::string());
    if (sql.size() < head.size() || strncasecmp(sql.c_str(), head.c_str(), head.size()) != 0) continue;
    int times = rules[i].value("times", -1);
    if (times >= 0 && dbc->rule_uses[i] >= times) continue;
    *index = i;
    return &rules[i];
  }
  return nullptr;
}

SQLRETURN put_value(const json& value, SQLSMALLINT c_type, SQLPOINTER target, SQLLEN length, SQLLEN* indicator);

SQLRETURN run_statement(Stmt* s, const std::string& call, const std::string& sql) {
  size_t index = 0;
  const json* rule = find_rule(s->dbc, sql, &index);
  if (rule && still_executing(s, call, rule->value("still_executing", 0))) return SQL_STILL_EXECUTING;
  if (rule) ++s->dbc->rule_uses[index];
  s->result.reset();
  s->next_row = 0;
  s->row_count = -1;
  const SQLULEN rows = s->param_rows;
  const SQLULEN fail_row = rule && rule->contains("fail_row") && rows > 1 ? rule->value("fail_row", SQLULEN(0)) : rows;
  for (SQLULEN r = 0; r < rows; ++r) {
    if (s->param_status) s->param_status[r] = r < fail_row ? SQL_PARAM_SUCCESS : r == fail_row ? SQL_PARAM_ERROR : SQL_PARAM_UNUSED;
  }
  if (s->processed) *s->processed = std::min(fail_row + 1, rows);
  if (!rule) return SQL_SUCCESS;
  SQLRETURN rc = scripted_return(s, *rule);
  if (rc == SQL_ERROR) {
    if (rows == 1 && s->param_status) s->param_status[0] = SQL_PARAM_ERROR;
    return rc;
  }
  s->row_count = rule->value("row_count", -1);
  if (rule->contains("columns")) s->result = result_of(*rule);
  const json outputs = rule->value("outputs", json::array());
  for (size_t i = 0; i < s->parameters.size() && i < outputs.size(); ++i) {
    const Parameter& p = s->parameters[i];
    if (p.io_type == SQL_PARAM_INPUT) continue;
    if (put_value(outputs[i], p.c_type, p.value, p.length, p.indicator) == SQL_ERROR) return fail(s, "22002", "NULL without an indicator");
  }
  return rc;
}

// Writes one value of the current row into a bound or SQLGetData target.
SQLRETURN put_value(const json& value, SQLSMALLINT c_type, SQLPOINTER target, SQLLEN length, SQLLEN* indicator) {
  if (value.is_null()) {
    if (!indicator) return SQL_ERROR;
    *indicator = SQL_NULL_DATA;
    return SQL_SUCCESS;
  }
  switch (c_type) {
    case SQL_C_SHORT:
    case SQL_C_SSHORT: {
      SQLSMALLINT v = value.is_number() ? value.get<SQLSMALLINT>() : SQLSMALLINT(std::atoi(value.get<std::string>().c_str()));
      if (target) std::memcpy(target, &v, sizeof v);
      if (indicator) *indicator = sizeof v;
      return SQL_SUCCESS;
    }
    case SQL_C_LONG:
    case SQL_C_SLONG: {
      SQLINTEGER v = value.is_number() ? value.get<SQLINTEGER>() : SQLINTEGER(std::atol(value.get<std::string>().c_str()));
      if (target) std::memcpy(target, &v, sizeof v);
      if (indicator) *indicator = sizeof v;
      return SQL_SUCCESS;
    }
    case SQL_C_DOUBLE: {
      double v = value.is_number() ? value.get<double>() : std::atof(value.get<std::string>().c_str());
      if (target) std::memcpy(target, &v, sizeof v);
      if (indicator) *indicator = sizeof v;
      return SQL_SUCCESS;
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
      const std::string text = value.get<std::string>();
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, sc = 0, ms = 0;
      if (text.find('-') == std::string::npos)
        std::sscanf(text.c_str(), "%d:%d:%d", &h, &mi, &sc);
      else
        std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &sc, &ms);
      SQL_TIMESTAMP_STRUCT ts = {SQLSMALLINT(y), SQLUSMALLINT(mo), SQLUSMALLINT(d), SQLUSMALLINT(h),
                                 SQLUSMALLINT(mi), SQLUSMALLINT(sc), SQLUINTEGER(ms) * 1000000u};
      SQL_DATE_STRUCT ds = {ts.year, ts.month, ts.day};
      SQL_TIME_STRUCT tm = {ts.hour, ts.minute, ts.second};
      const bool date = c_type == SQL_C_DATE || c_type == SQL_C_TYPE_DATE;
      const bool time = c_type == SQL_C_TIME || c_type == SQL_C_TYPE_TIME;
      const size_t n = date ? sizeof ds : time ? sizeof tm : sizeof ts;
      if (target) std::memcpy(target, date ? static_cast<void*>(&ds) : time ? static_cast<void*>(&tm) : &ts, n);
      if (indicator) *indicator = static_cast<SQLLEN>(n);
      return SQL_SUCCESS;
    }
    default: {
      std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      return put_text(text, target, length, indicator);
    }
  }
}

// Bytes between two rows of a column-wise binding: the buffer length for texts, the value's size
// for the fixed-size types.
SQLLEN row_stride(const Binding& b) {
  switch (b.c_type) {
    case SQL_C_SHORT:
    case SQL_C_SSHORT: return sizeof(SQLSMALLINT);
    case SQL_C_LONG:
    case SQL_C_SLONG: return sizeof(SQLINTEGER);
    case SQL_C_DOUBLE: return sizeof(double);
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    default: return b.length;
  }
}

// The current row into row k of every binding.
SQLRETURN put_row(const std::vector<Binding>& bindings, const std::vector<json>& row, size_t k) {
  SQLRETURN rc = SQL_SUCCESS;
  for (size_t i = 0; i < bindings.size() && i < row.size(); ++i) {
    const Binding& b = bindings[i];
    if (!b.target && !b.indicator) continue;
    SQLPOINTER target = b.target ? static_cast<char*>(b.target) + k * static_cast<size_t>(row_stride(b)) : nullptr;
    SQLLEN* indicator = b.indicator ? b.indicator + k : nullptr;
    SQLRETURN one = put_value(row[i], b.c_type, target, b.length, indicator);
    if (one == SQL_ERROR) return one;
    if (one == SQL_SUCCESS_WITH_INFO) rc = one;
  }
  return rc;
}

// The info types the driver answers: u16 ones, u32 ones and texts.
struct InfoType {
  SQLUSMALLINT id;
  const char* key;
  int width;  // 2, 4, or 0 for a text
  const char* fallback;
};

const InfoType info_types[] = {
    {SQL_ODBC_API_CONFORMANCE, "api_conformance", 2, "1"},
    {SQL_TXN_CAPABLE, "txn_capable", 2, "2"},
    {SQL_CURSOR_COMMIT_BEHAVIOR, "cursor_commit", 2, "2"},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, "cursor_rollback", 2, "2"},
    {SQL_PROCEDURES, "procedures", 0, "N"},
    {SQL_DBMS_NAME, "dbms_name", 0, "Scripted"},
    {SQL_DBMS_VER, "dbms_ver", 0, "01.00.0000"},
    {SQL_DRIVER_NAME, "driver_name", 0, "libvq_scripted_odbc.so"},
    {SQL_DRIVER_VER, "driver_ver", 0, "01.00.0000"},
    {SQL_DRIVER_ODBC_VER, "driver_odbc_ver", 0, "03.00"},
    {SQL_GETDATA_EXTENSIONS, "getdata_extensions", 4, "0"},
};

// The optional functions a script can withhold; every other function the driver has is supported.
struct Function {
  SQLUSMALLINT id;
  const char* name;
};

const Function optional_functions[] = {
    {SQL_API_SQLEXTENDEDFETCH, "SQLExtendedFetch"}, {SQL_API_SQLPARAMOPTIONS, "SQLParamOptions"},
    {SQL_API_SQLROWCOUNT, "SQLRowCount"},           {SQL_API_SQLDESCRIBEPARAM, "SQLDescribeParam"},
    {SQL_API_SQLNUMPARAMS, "SQLNumParams"},
};

const SQLUSMALLINT own_functions[] = {
    SQL_API_SQLALLOCHANDLE,  SQL_API_SQLFREEHANDLE,  SQL_API_SQLSETENVATTR,   SQL_API_SQLDRIVERCONNECT,
    SQL_API_SQLDISCONNECT,   SQL_API_SQLGETINFO,     SQL_API_SQLGETFUNCTIONS, SQL_API_SQLSETCONNECTATTR,
    SQL_API_SQLGETCONNECTATTR, SQL_API_SQLSETSTMTATTR, SQL_API_SQLGETSTMTATTR, SQL_API_SQLGETTYPEINFO,
    SQL_API_SQLBINDCOL,      SQL_API_SQLFETCH,       SQL_API_SQLEXECDIRECT,   SQL_API_SQLPREPARE,
    SQL_API_SQLEXECUTE,      SQL_API_SQLNUMRESULTCOLS, SQL_API_SQLDESCRIBECOL, SQL_API_SQLGETDATA,
    SQL_API_SQLFREESTMT,     SQL_API_SQLENDTRAN,     SQL_API_SQLGETDIAGREC,   SQL_API_SQLGETDIAGFIELD,
    SQL_API_SQLCLOSECURSOR,  SQL_API_SQLCANCEL,      SQL_API_SQLBINDPARAMETER, SQL_API_SQLCONNECT,
    SQL_API_SQLSTATISTICS,   SQL_API_SQLMORERESULTS,
};

bool function_supported(const Dbc* dbc, SQLUSMALLINT id) {
  for (const Function& f : optional_functions) {
    if (f.id != id) continue;
    if (!dbc->script.contains("functions")) return true;
    const json& list = dbc->script["functions"];
    return std::find(list.begin(), list.end(), json(f.name)) != list.end();
  }
  return std::find(std::begin(own_functions), std::end(own_functions), id) != std::end(own_functions);
}

Handle* handle_of(SQLSMALLINT type, SQLHANDLE h) {
  switch (type) {
    case SQL_HANDLE_ENV: return static_cast<Env*>(h);
    case SQL_HANDLE_DBC: return static_cast<Dbc*>(h);
    case SQL_HANDLE_STMT: return static_cast<Stmt*>(h);
    default: return nullptr;
  }
}

Dbc* dbc_of(SQLSMALLINT type, SQLHANDLE h) {
  if (type == SQL_HANDLE_DBC) return static_cast<Dbc*>(h);
  if (type == SQL_HANDLE_STMT) return static_cast<Stmt*>(h)->dbc;
  return nullptr;
}

// No C++ exception leaves the driver: a bad script or a failed allocation becomes SQL_ERROR.
template <class F>
SQLRETURN guarded(Handle* h, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    if (h) h->diags = {{"HY000", std::string("[scripted] ") + e.what(), 0}};
    return SQL_ERROR;
  }
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  if (!output) return SQL_ERROR;
  try {
    switch (type) {
      case SQL_HANDLE_ENV: *output = new Env; return SQL_SUCCESS;
      case SQL_HANDLE_DBC: *output = new Dbc; return SQL_SUCCESS;
      case SQL_HANDLE_STMT: {
        auto* s = new Stmt;
        s->dbc = static_cast<Dbc*>(input);
        enter(s, s->dbc, "SQLAllocHandle STMT");
        *output = s;
        return SQL_SUCCESS;
      }
      default: return SQL_ERROR;
    }
  } catch (...) {
    return SQL_ERROR;
  }
}

// Frees the statement, unless the script refuses the drop: then it stays, with the answer's
// diagnostics, until the process ends.
static SQLRETURN drop_statement(Stmt* s) {
  if (s->dbc && s->dbc->script.contains("drop")) {
    const SQLRETURN rc = scripted_return(s, s->dbc->script["drop"]);
    if (!SQL_SUCCEEDED(rc)) {
      static std::vector<std::unique_ptr<Stmt>> kept;
      kept.emplace_back(s);
      return rc;
    }
  }
  delete s;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h) {
  switch (type) {
    case SQL_HANDLE_ENV: delete static_cast<Env*>(h); return SQL_SUCCESS;
    case SQL_HANDLE_DBC: delete static_cast<Dbc*>(h); return SQL_SUCCESS;
    case SQL_HANDLE_STMT: {
      auto* s = static_cast<Stmt*>(h);
      enter(s, s->dbc, "SQLFreeHandle STMT");
      return drop_statement(s);
    }
    default: return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return SQL_SUCCESS; }

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC h, SQLHWND, SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                                   SQLSMALLINT out_size, SQLSMALLINT* out_length, SQLUSMALLINT) {
  auto* dbc = static_cast<Dbc*>(h);
  return guarded(dbc, [&]() -> SQLRETURN {
    std::string text = text_of(in, in_length);
    dbc->log_path = connect_attr(text, "LOG");
    std::string script_path = connect_attr(text, "SCRIPT");
    if (!script_path.empty()) {
      std::ifstream file(script_path);
      if (!file) return fail(dbc, "08001", "cannot read the script " + script_path);
      dbc->script = json::parse(file);
      if (dbc->log_path.empty()) dbc->log_path = dbc->script.value("log", std::string());
    }
    enter(dbc, dbc, "SQLDriverConnect " + masked(text));
    dbc->rule_uses.clear();
    dbc->type_info_delay = -1;
    if (dbc->script.contains("connect")) {
      SQLRETURN rc = scripted_return(dbc, dbc->script["connect"]);
      if (rc == SQL_ERROR) return rc;
    }
    static std::map<std::string, int> connects;
    const int made = connects[script_path]++;
    if (dbc->script.contains("connect_later") && made >= dbc->script["connect_later"].value("after", 0)) {
      SQLRETURN rc = scripted_return(dbc, dbc->script["connect_later"]);
      if (rc == SQL_ERROR) return rc;
    }
    dbc->connected = true;
    SQLLEN length = 0;
    put_text(text, out, out_size, &length);
    if (out_length) *out_length = static_cast<SQLSMALLINT>(length);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLConnect(SQLHDBC h, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return fail(static_cast<Dbc*>(h), "IM001", "only SQLDriverConnect is scripted");
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC h) {
  auto* dbc = static_cast<Dbc*>(h);
  enter(dbc, dbc, "SQLDisconnect");
  if (dbc->script.contains("disconnect")) {
    const SQLRETURN rc = scripted_return(dbc, dbc->script["disconnect"]);
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  dbc->connected = false;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                             SQLSMALLINT* length) {
  auto* dbc = static_cast<Dbc*>(h);
  return guarded(dbc, [&]() -> SQLRETURN {
    for (const InfoType& info : info_types) {
      if (info.id != type) continue;
      enter(dbc, dbc, std::string("SQLGetInfo ") + info.key);
      const json& errors = dbc->script.value("info_errors", json::object());
      if (errors.contains(info.key)) return scripted_return(dbc, errors[info.key]);
      json answer = dbc->script.value(info.key, json(info.fallback));
      if (info.width == 0) {
        SQLLEN n = 0;
        SQLRETURN rc = put_text(answer.is_string() ? answer.get<std::string>() : answer.dump(), value, size, &n);
        if (length) *length = static_cast<SQLSMALLINT>(n);
        return rc;
      }
      long number = answer.is_number() ? answer.get<long>() : std::atol(answer.get<std::string>().c_str());
      if (info.width == 2) {
        SQLUSMALLINT v = static_cast<SQLUSMALLINT>(number);
        if (value) std::memcpy(value, &v, sizeof v);
      } else {
        SQLUINTEGER v = static_cast<SQLUINTEGER>(number);
        if (value) std::memcpy(value, &v, sizeof v);
      }
      if (length) *length = static_cast<SQLSMALLINT>(info.width);
      return SQL_SUCCESS;
    }
    enter(dbc, dbc, "SQLGetInfo " + std::to_string(type));
    return fail(dbc, "HY096", "info type not scripted");
  });
}

SQLRETURN SQL_API SQLGetFunctions(SQLHDBC h, SQLUSMALLINT id, SQLUSMALLINT* supported) {
  auto* dbc = static_cast<Dbc*>(h);
  enter(dbc, dbc, "SQLGetFunctions " + std::to_string(id));
  if (!supported) return SQL_ERROR;
  if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {
    std::fill(supported, supported + SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, 0);
    for (SQLUSMALLINT f = 1; f < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++f)
      if (function_supported(dbc, f)) supported[f >> 4] |= static_cast<SQLUSMALLINT>(1 << (f & 15));
    return SQL_SUCCESS;
  }
  if (id == SQL_API_ALL_FUNCTIONS) {
    for (SQLUSMALLINT f = 0; f < 100; ++f) supported[f] = function_supported(dbc, f) ? SQL_TRUE : SQL_FALSE;
    return SQL_SUCCESS;
  }
  *supported = function_supported(dbc, id) ? SQL_TRUE : SQL_FALSE;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
  auto* dbc = static_cast<Dbc*>(h);
  return guarded(dbc, [&]() -> SQLRETURN {
    if (!dbc->connected) return SQL_SUCCESS;  // the driver manager's own settings before connecting
    std::string line = "SQLSetConnectAttr " + std::to_string(attr) + " " +
                       std::to_string(reinterpret_cast<SQLLEN>(value));
    enter(dbc, dbc, line);
    if (attr == SQL_ATTR_AUTOCOMMIT && reinterpret_cast<SQLULEN>(value) == SQL_AUTOCOMMIT_ON &&
        !dbc->script.value("autocommit", true))
      return fail(dbc, "HYC00", "autocommit not supported");
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC h, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) {
  return fail(static_cast<Dbc*>(h), "HY092", "attribute not scripted");
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
  auto* s = static_cast<Stmt*>(h);
  return guarded(s, [&]() -> SQLRETURN {
    if (attr == SQL_ATTR_PARAM_STATUS_PTR) {
      enter(s, s->dbc, "SQLSetStmtAttr PARAM_STATUS_PTR");
      s->param_status = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    }
    if (attr == SQL_ATTR_PARAMS_PROCESSED_PTR) {
      s->processed = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    }
    if (attr == SQL_ATTR_PARAMSET_SIZE) {
      enter(s, s->dbc, "SQLParamOptions " + std::to_string(reinterpret_cast<SQLULEN>(value)));
      s->param_rows = std::max<SQLULEN>(reinterpret_cast<SQLULEN>(value), 1);
      return SQL_SUCCESS;
    }
    enter(s, s->dbc, "SQLSetStmtAttr " + std::to_string(attr) + " " + std::to_string(reinterpret_cast<SQLLEN>(value)));
    if (attr == SQL_ROWSET_SIZE || attr == SQL_ATTR_ROW_ARRAY_SIZE) {
      if (s->dbc->script.contains("rowset_size")) {
        SQLRETURN rc = scripted_return(s, s->dbc->script["rowset_size"]);
        if (rc == SQL_ERROR) return rc;
      }
      s->rowset_size = std::max<SQLULEN>(1, reinterpret_cast<SQLULEN>(value));
    }
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER*) {
  auto* s = static_cast<Stmt*>(h);
  // The driver manager asks for the implicit descriptors; this driver has none to give.
  if (attr == SQL_ATTR_APP_ROW_DESC || attr == SQL_ATTR_APP_PARAM_DESC || attr == SQL_ATTR_IMP_ROW_DESC ||
      attr == SQL_ATTR_IMP_PARAM_DESC) {
    if (value) *static_cast<SQLPOINTER*>(value) = nullptr;
    return SQL_SUCCESS;
  }
  return fail(s, "HY092", "attribute not scripted");
}

SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT h, SQLSMALLINT type) {
  auto* s = static_cast<Stmt*>(h);
  return guarded(s, [&]() -> SQLRETURN {
    enter(s, s->dbc, "SQLGetTypeInfo " + std::to_string(type));
    if (still_executing(s, "SQLGetTypeInfo", s->dbc->script.value("type_info_still_executing", 0)))
      return SQL_STILL_EXECUTING;
    if (s->dbc->script.contains("type_info_error")) {
      SQLRETURN rc = scripted_return(s, s->dbc->script["type_info_error"]);
      if (rc == SQL_ERROR) return rc;
    }
    ResultSet rs = type_table(s->dbc->script);
    if (type != SQL_ALL_TYPES)
      std::erase_if(rs.rows, [type](const std::vector<json>& row) { return row[1].get<int>() != type; });
    s->result = std::move(rs);
    s->next_row = 0;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                             SQLLEN length, SQLLEN* indicator) {
  auto* s = static_cast<Stmt*>(h);
  return guarded(s, [&]() -> SQLRETURN {
    enter(s, s->dbc, "SQLBindCol " + std::to_string(column) + " " + std::to_string(c_type));
    if (column == 0) return fail(s, "07009", "bookmarks are not scripted");
    if (s->bindings.size() < column) s->bindings.resize(column);
    s->bindings[column - 1] = {c_type, target, length, indicator};
    return SQL_SUCCESS;
  });
}

// Whether a fetch of rows rows goes past the script's "error_after" rows of the result.
static bool fetch_fails(const Stmt* s, const json& fetch, size_t rows) {
  if (!fetch.contains("error_after") || !fetch.contains("error")) return false;
  const size_t after = fetch.value("error_after", size_t(0));
  return s->next_row + rows > after && s->next_row < s->result->rows.size();
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT h) {
  auto* s = static_cast<Stmt*>(h);
  return guarded(s, [&]() -> SQLRETURN {
    enter(s, s->dbc, "SQLFetch");
    if (!s->result) return fail(s, "24000", "no result set");
    const json& fetch = s->dbc->script.value("fetch", json::object());
    if (still_executing(s, "SQLFetch", fetch.value("still_executing", 0))) return SQL_STILL_EXECUTING;
    if (fetch_fails(s, fetch, 1)) return scripted_return(s, fetch["error"]);
    if (s->next_row >= s->result->rows.size()) return SQL_NO_DATA;
    SQLRETURN rc = put_row(s->bindings, s->result->rows[s->next_row++], 0);
    if (rc == SQL_ERROR) return fail(s, "22002", "NULL without an indicator");
    return rc;
  });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER target,
                             SQLLEN length, SQLLEN* indicator) {
  auto* s = static_cast<Stmt*>(h);
  return guarded(s, [&]() -> SQLRETURN {
    enter(s, s->dbc, "SQLGetData " + std::to_string(column));
    if (!s->result || s->next_row == 0 || column == 0 || column > s->result->columns.size())
      return fail(s, "07009", "no such column");
    const std::vector<json>& row = s->result->rows[s->next_row - 1];
    return put_value(column <= row.size() ? row[column - 1] : json(), c_type, target, length, indicator);
  });
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT h, SQLCHAR* text, SQLINTEGER length) {
  auto* s = static_cast<Stmt*>(h);
  return guarded(s, [&]() -> SQLRETURN {
    std::string sql = text_of(text, length);
    enter(s, s->dbc, "SQLExecDirect " + sql);
    s->described.reset();
    return run_statement(s, "SQLExecDirect", sql);
  });
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* text, SQLINTEGER length) {
  auto* s = static_cast<Stmt*>(h);
  return guarded(s, [&]() -> SQLRETURN {
    s->prepared = text_of(text, length);
    enter(s, s->dbc, "SQLPrepare " + s->prepared);
    s->described.reset();
    s->params = json();
    size_t index = 0;
    const json* rule = find_rule(s->dbc, s->prepared, &index);
    if (!rule) return SQL_SUCCESS;
    SQLRETURN rc = SQL_SUCCESS;
    if (rule->contains("prepare")) {
      rc = scripted_return(s, (*rule)["prepare"]);
      if (rc == SQL_ERROR) {
        ++s->dbc->rule_uses[index];  // a failed prepare uses the rule up
        return rc;
      }
    }
    if (rule->contains("columns")) s->described = result_of(*rule);
    if (rule->contains("params")) s->params = (*rule)["params"];
    return rc;
  });
}

// One bound parameter value of a row, as the driver would read it.
std::string parameter_text(const Parameter& p, SQLULEN row) {
  const SQLLEN ind = p.indicator ? p.indicator[row] : 0;
  if (ind == SQL_NULL_DATA) return "NULL";
  if (!p.value) return "?";
  auto at = [&](size_t stride) { return static_cast<const char*>(p.value) + row * stride; };
  char buffer[64] = {};
  switch (p.c_type) {
    case SQL_C_SHORT:
    case SQL_C_SSHORT: {
      SQLSMALLINT v;
      std::memcpy(&v, at(sizeof v), sizeof v);
      return std::to_string(v);
    }
    case SQL_C_LONG:
    case SQL_C_SLONG: {
      SQLINTEGER v;
      std::memcpy(&v, at(sizeof v), sizeof v);
      return std::to_string(v);
    }
    case SQL_C_DOUBLE: {
      double v;
      std::memcpy(&v, at(sizeof v), sizeof v);
      std::snprintf(buffer, sizeof buffer, "%g", v);
      return buffer;
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
      DATE_STRUCT v;
      std::memcpy(&v, at(sizeof v), sizeof v);
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", v.year, v.month, v.day);
      return buffer;
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
      TIME_STRUCT v;
      std::memcpy(&v, at(sizeof v), sizeof v);
      std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", v.hour, v.minute, v.second);
      return buffer;
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
      TIMESTAMP_STRUCT v;
      std::memcpy(&v, at(sizeof v), sizeof v);
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03u", v.year, v.month, v.day, v.hour,
                    v.minute, v.second, static_cast<unsigned>(v.fraction / 1000000));
      return buffer;
    }
    default: {
      const char* text = at(static_cast<size_t>(std::max<SQLLEN>(p.length, 1)));
      if (ind == SQL_NTS) return std::string(text, strnlen(text, static_cast<size_t>(p.length)));
      return std::string(text, static_cast<size_t>(std::clamp<SQLLEN>(ind, 0, p.length)));
    }
  }
}

void log_parameters(const Stmt* s) {
  if (s->parameters.empty()) return;
  for (SQLULEN r = 0; r < s->param_rows; ++r) {
    std::string line = "row " + std::to_string(r) + ":";
    for (size_t i = 0; i < s->parameters.size(); ++i) line += (i ? "|" : " ") + parameter_text(s->parameters[i], r);
    log_call(s->dbc, line);
  }
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT h) {
  auto* s = static_cast<Stmt*>(h);
  return guarded(s, [&]() -> SQLRETURN {
    enter(s, s->dbc, "SQLExecute");
    log_parameters(s);
    return run_statement(s, "SQLExecute", s->prepared);
  });
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                                   SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, SQLPOINTER value,
                                   SQLLEN length, SQLLEN* indicator) {
  auto* s = static_cast<Stmt*>(h);
  return guarded(s, [&]() -> SQLRETURN {
    enter(s, s->dbc, "SQLBindParameter " + std::to_string(number) + " " + std::to_string(c_type) + " " +
                         std::to_string(sql_type) + " " + std::to_string(size) + " " + std::to_string(digits) + " " +
                         std::to_string(length));
    if (number == 0) return fail(s, "07009", "parameter 0");
    if (s->parameters.size() < number) s->parameters.resize(number);
    s->parameters[number - 1] = {io_type, c_type, value, length, indicator};
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT h, SQLLEN* count) {
  auto* s = static_cast<Stmt*>(h);
  enter(s, s->dbc, "SQLRowCount");
  if (count) *count = s->row_count;
  return SQL_SUCCESS;
}

// The open result's columns, else the prepared statement's.
const ResultSet* columns_of(const Stmt* s) {
  if (s->result) return &*s->result;
  return s->described ? &*s->described : nullptr;
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* count) {
  auto* s = static_cast<Stmt*>(h);
  const ResultSet* rs = columns_of(s);
  if (count) *count = rs ? static_cast<SQLSMALLINT>(rs->columns.size()) : 0;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT size,
                                 SQLSMALLINT* name_length, SQLSMALLINT* type, SQLULEN* column_size,
                                 SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  auto* s = static_cast<Stmt*>(h);
  enter(s, s->dbc, "SQLDescribeCol " + std::to_string(column));
  const ResultSet* rs = columns_of(s);
  if (!rs || column == 0 || column > rs->columns.size()) return fail(s, "07009", "no such column");
  const Column& c = rs->columns[column - 1];
  SQLLEN n = 0;
  SQLRETURN rc = put_text(c.name, name, size, &n);
  if (name_length) *name_length = static_cast<SQLSMALLINT>(n);
  if (type) *type = c.type;
  if (column_size) *column_size = c.size;
  if (digits) *digits = c.digits;
  if (nullable) *nullable = SQL_NULLABLE;
  return rc;
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT h, SQLUSMALLINT option) {
  auto* s = static_cast<Stmt*>(h);
  static const char* const names[] = {"CLOSE", "DROP", "UNBIND", "RESET_PARAMS"};
  enter(s, s->dbc, std::string("SQLFreeStmt ") + (option < 4 ? names[option] : std::to_string(option).c_str()));
  if (option == SQL_CLOSE) {
    s->result.reset();
    s->next_row = 0;
  } else if (option == SQL_UNBIND) {
    s->bindings.clear();
  } else if (option == SQL_RESET_PARAMS) {
    s->parameters.clear();
  } else if (option == SQL_DROP) {
    return drop_statement(s);
  }
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT h) { return SQLFreeStmt(h, SQL_CLOSE); }

SQLRETURN SQL_API SQLCancel(SQLHSTMT h) {
  auto* s = static_cast<Stmt*>(h);
  enter(s, s->dbc, "SQLCancel");
  s->pending_call.clear();
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT completion) {
  if (type != SQL_HANDLE_DBC) return SQL_SUCCESS;
  auto* dbc = static_cast<Dbc*>(h);
  enter(dbc, dbc, completion == SQL_COMMIT ? "SQLEndTran COMMIT" : "SQLEndTran ROLLBACK");
  return SQL_SUCCESS;
}

// The optional functions exist so that the driver manager finds them; the scripts say whether they
// are reported, and a test that calls one learns only that it was reached.
SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT h, SQLUSMALLINT orientation, SQLLEN, SQLULEN* fetched,
                                   SQLUSMALLINT* status) {
  auto* s = static_cast<Stmt*>(h);
  return guarded(s, [&]() -> SQLRETURN {
    enter(s, s->dbc, "SQLExtendedFetch " + std::to_string(s->rowset_size));
    if (orientation != SQL_FETCH_NEXT) return fail(s, "HYC00", "only SQL_FETCH_NEXT is scripted");
    if (!s->result) return fail(s, "24000", "no result set");
    const json& fetch = s->dbc->script.value("fetch", json::object());
    if (still_executing(s, "SQLExtendedFetch", fetch.value("still_executing", 0))) return SQL_STILL_EXECUTING;
    if (fetched) *fetched = 0;
    if (fetch_fails(s, fetch, s->rowset_size)) return scripted_return(s, fetch["error"]);
    if (s->next_row >= s->result->rows.size()) return SQL_NO_DATA;
    SQLRETURN rc = SQL_SUCCESS;
    size_t k = 0;
    for (; k < s->rowset_size && s->next_row < s->result->rows.size(); ++k) {
      SQLRETURN one = put_row(s->bindings, s->result->rows[s->next_row++], k);
      if (one == SQL_ERROR) return fail(s, "22002", "NULL without an indicator");
      if (one == SQL_SUCCESS_WITH_INFO) rc = one;
      if (status) status[k] = SQL_ROW_SUCCESS;
    }
    for (size_t rest = k; status && rest < s->rowset_size; ++rest) status[rest] = SQL_ROW_NOROW;
    if (fetched) *fetched = k;
    return rc;
  });
}

SQLRETURN SQL_API SQLParamOptions(SQLHSTMT h, SQLULEN rows, SQLULEN* processed) {
  auto* s = static_cast<Stmt*>(h);
  enter(s, s->dbc, "SQLParamOptions " + std::to_string(rows));
  s->param_rows = std::max<SQLULEN>(rows, 1);
  s->processed = processed;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT h) {
  auto* s = static_cast<Stmt*>(h);
  enter(s, s->dbc, "SQLMoreResults");
  return SQL_NO_DATA;
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT h, SQLUSMALLINT number, SQLSMALLINT* type, SQLULEN* size,
                                   SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  auto* s = static_cast<Stmt*>(h);
  return guarded(s, [&]() -> SQLRETURN {
    enter(s, s->dbc, "SQLDescribeParam " + std::to_string(number));
    if (!s->params.is_array()) return fail(s, "HYC00", "SQLDescribeParam is not scripted");
    if (number == 0 || number > s->params.size()) return fail(s, "07009", "no such parameter");
    const json& p = s->params[number - 1];
    if (type) *type = static_cast<SQLSMALLINT>(p.value("type", SQL_VARCHAR));
    if (size) *size = p.value("size", SQLULEN(255));
    if (digits) *digits = static_cast<SQLSMALLINT>(p.value("digits", 0));
    if (nullable) *nullable = SQL_NULLABLE;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT h, SQLSMALLINT* count) {
  auto* s = static_cast<Stmt*>(h);
  enter(s, s->dbc, "SQLNumParams");
  size_t n = s->params.is_array() ? s->params.size() : std::count(s->prepared.begin(), s->prepared.end(), '?');
  if (count) *count = static_cast<SQLSMALLINT>(n);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLStatistics(SQLHSTMT h, SQLCHAR*, SQLSMALLINT, SQLCHAR* owner, SQLSMALLINT owner_length,
                                SQLCHAR* table, SQLSMALLINT table_length, SQLUSMALLINT, SQLUSMALLINT) {
  auto* s = static_cast<Stmt*>(h);
  return guarded(s, [&]() -> SQLRETURN {
    std::string name = text_of(table, table_length);
    if (owner) name = text_of(owner, owner_length) + "." + name;
    enter(s, s->dbc, "SQLStatistics " + name);
    s->described.reset();
    return run_statement(s, "SQLStatistics", "SQLStatistics " + name);
  });
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, SQLCHAR* state,
                                SQLINTEGER* native, SQLCHAR* text, SQLSMALLINT size, SQLSMALLINT* length) {
  Handle* handle = handle_of(type, h);
  if (!handle) return SQL_INVALID_HANDLE;
  if (record < 1 || static_cast<size_t>(record) > handle->diags.size()) return SQL_NO_DATA;
  const Diag& d = handle->diags[record - 1];
  if (type != SQL_HANDLE_ENV) log_call(dbc_of(type, h), "SQLGetDiagRec " + std::to_string(record));
  if (state) put_text(d.state, state, 6, nullptr);
  if (native) *native = d.native;
  SQLLEN n = 0;
  SQLRETURN rc = put_text(d.text, text, size, &n);
  if (length) *length = static_cast<SQLSMALLINT>(n);
  return rc;
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, SQLSMALLINT field,
                                  SQLPOINTER value, SQLSMALLINT, SQLSMALLINT*) {
  Handle* handle = handle_of(type, h);
  if (!handle) return SQL_INVALID_HANDLE;
  if (record == 0 && field == SQL_DIAG_NUMBER) {
    SQLINTEGER n = static_cast<SQLINTEGER>(handle->diags.size());
    if (value) std::memcpy(value, &n, sizeof n);
    return SQL_SUCCESS;
  }
  if (record == 0 && field == SQL_DIAG_RETURNCODE) return SQL_SUCCESS;
  if (record < 1 || static_cast<size_t>(record) > handle->diags.size()) return SQL_NO_DATA;
  return SQL_ERROR;
}

}  // extern "C"
