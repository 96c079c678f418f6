// The server's catalogue over SQLite's: object ids are hashes of names, indexes are numbered as
// the clients expect (1 for a clustered one, from 2 for the others in creation order).
#include <cstring>
#include <ctime>

#include "tools/tds_server/tds_session.h"

namespace {

// Every function is registered with its session as user data, so this recovers the session that
// the SQL call runs in.
tds_session& session_of(sqlite3_context* c) { return *static_cast<tds_session*>(sqlite3_user_data(c)); }

std::string arg_text(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  return t ? reinterpret_cast<const char*>(t) : "";
}

// Keeps what follows the last dot, so "dbo.t1" and "db.dbo.t1" both give "t1"; an undotted name is
// returned as is.
std::string last_part(std::string name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Computes FNV-1a over the lower-cased name, so the id ignores case. The hash is cut to 30 bits
// and raised by 1000, which keeps every id at 1000 or above and positive. Two different names can
// still share an id.
int32_t name_id(const std::string& name) {
  uint32_t h = 2166136261u;
  for (char c : tsql_lower(name)) h = (h ^ uint8_t(c)) * 16777619u;
  return int32_t((h & 0x3fffffff) + 1000);
}

// Runs a one-value query with text arguments; false without a row.
bool query_text(sqlite3* db, const char* sql, const std::vector<std::string>& args, std::string& out) {
  sqlite3_stmt* st = nullptr;
  // A failed prepare still finalizes. Arguments bind as text to ?1, ?2 and so on, and only the
  // first column of the first row is read; a NULL there gives an empty string.
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return sqlite3_finalize(st), false;
  for (size_t k = 0; k < args.size(); ++k) sqlite3_bind_text(st, int(k) + 1, args[k].c_str(), -1, SQLITE_TRANSIENT);
  bool row = sqlite3_step(st) == SQLITE_ROW;
  if (row) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out = t ? reinterpret_cast<const char*>(t) : "";
  }
  sqlite3_finalize(st);
  return row;
}

// Checking for sysclustered first means a database without that table treats every index as
// non-clustered.
bool clustered(sqlite3* db, const std::string& index) {
  std::string x;
  return query_text(db, "SELECT name FROM main.sqlite_master WHERE name = 'sysclustered'", {}, x) &&
         query_text(db, "SELECT name FROM main.sysclustered WHERE name = ?1", {index}, x);
}

// The number of index within its table, 0 when it is not one of the table's.
int index_id(sqlite3* db, const std::string& table, const std::string& index) {
  sqlite3_stmt* st = nullptr;
  // Indexes come in sqlite_master rowid order, which serves as their creation order; the table
  // name matches in any case.
  const char* q = "SELECT name FROM main.sqlite_master WHERE type = 'index' AND tbl_name = ?1 COLLATE NOCASE ORDER BY rowid";
  if (sqlite3_prepare_v2(db, q, -1, &st, nullptr) != SQLITE_OK) return sqlite3_finalize(st), 0;
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::string> names;
  while (sqlite3_step(st) == SQLITE_ROW) names.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  // Non-clustered indexes count up from 2, while a clustered one takes 1 without using a number.
  // With indexes A, clustered B and C in that order, A is 2, B is 1 and C is 3.
  int next = 2;
  for (const std::string& n : names) {
    bool is_clustered = clustered(db, n);
    if (tsql_lower(n) == tsql_lower(index)) return is_clustered ? 1 : next;
    if (!is_clustered) ++next;
  }
  return 0;
}

void fn_host_name(sqlite3_context* c, int, sqlite3_value**) {
  sqlite3_result_text(c, session_of(c).host.c_str(), -1, SQLITE_TRANSIENT);
}

void fn_db_name(sqlite3_context* c, int, sqlite3_value**) {
  sqlite3_result_text(c, session_of(c).database.c_str(), -1, SQLITE_TRANSIENT);
}

void fn_suser_name(sqlite3_context* c, int, sqlite3_value**) {
  sqlite3_result_text(c, session_of(c).user.c_str(), -1, SQLITE_TRANSIENT);
}

// Every object belongs to the database owner here.
void fn_user_name(sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_text(c, "dbo", -1, SQLITE_STATIC); }

void fn_getdate(sqlite3_context* c, int, sqlite3_value**) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  localtime_r(&ts.tv_sec, &t);
  // Builds local time with milliseconds from the nanosecond part; 123456789 ns gives 123 ms.
  tds_datetime d{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int(ts.tv_nsec / 1000000)};
  sqlite3_result_text(c, tds_date_text(d).c_str(), -1, SQLITE_TRANSIENT);
}

void fn_object_id(sqlite3_context* c, int, sqlite3_value** v) {
  tds_session& s = session_of(c);
  // Only the last part of a dotted name is looked up. A table, view or index of that name in any
  // case, or a procedure found by tds_find_proc, gets the hashed id; anything else gets NULL.
  std::string name = last_part(arg_text(v[0]));
  std::string found;
  bool table = query_text(s.db,
                          "SELECT name FROM main.sqlite_master WHERE type IN ('table','view','index') AND name = ?1 "
                          "COLLATE NOCASE",
                          {name}, found);
  if (table || tds_find_proc(s, name)) sqlite3_result_int(c, name_id(name));
  else sqlite3_result_null(c);
}

// Hashes without checking that the object exists; the catalogue views apply it to names read from
// sqlite_master.
void fn_vq_object_id(sqlite3_context* c, int, sqlite3_value** v) { sqlite3_result_int(c, name_id(arg_text(v[0]))); }

void fn_vq_index_id(sqlite3_context* c, int, sqlite3_value** v) {
  sqlite3_result_int(c, index_id(session_of(c).db, arg_text(v[0]), arg_text(v[1])));
}

// index_col(table, indid, key): the name of the key-th column of the table's index indid.
void fn_index_col(sqlite3_context* c, int, sqlite3_value** v) {
  tds_session& s = session_of(c);
  std::string table = last_part(arg_text(v[0]));
  int indid = sqlite3_value_int(v[1]);
  int keyno = sqlite3_value_int(v[2]);
  sqlite3_stmt* st = nullptr;
  // Reads the table's indexes in any order; each index's number is worked out with index_id and
  // compared with indid.
  const char* q = "SELECT name FROM main.sqlite_master WHERE type = 'index' AND tbl_name = ?1 COLLATE NOCASE";
  std::vector<std::string> names;
  if (sqlite3_prepare_v2(s.db, q, -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) names.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  for (const std::string& n : names) {
    if (index_id(s.db, table, n) != indid) continue;
    std::string col;
    if (query_text(s.db, "SELECT name FROM pragma_index_info(?1) WHERE seqno = ?2 - 1", {n, std::to_string(keyno)}, col))
      return sqlite3_result_text(c, col.c_str(), -1, SQLITE_TRANSIENT);
  }
  sqlite3_result_null(c);
}

// vq_type(declared type, what): 0 the type number, 1 the length, 2 the user type.
void fn_vq_type(sqlite3_context* c, int, sqlite3_value** v) {
  std::string d = tsql_lower(arg_text(v[0]));
  int what = sqlite3_value_int(v[1]);
  struct row {
    const char* word;
    int type, length, usertype;
  };
  static const row rows[] = {
      {"smalldatetime", 58, 4, 22}, {"datetime4", 58, 4, 22}, {"datetime", 61, 8, 12}, {"smallmoney", 122, 4, 21},
      {"money", 60, 8, 11},         {"smallint", 52, 2, 6},   {"tinyint", 48, 1, 5},   {"bigint", 62, 8, 8},
      {"int", 56, 4, 7},            {"bit", 50, 1, 16},       {"float", 62, 8, 8},     {"double", 62, 8, 8},
      {"real", 59, 4, 23},          {"varchar", 39, 255, 2},  {"nvarchar", 39, 255, 2}, {"char", 47, 1, 1},
      {"nchar", 47, 1, 1},          {"varbinary", 37, 255, 4}, {"binary", 45, 1, 3},   {"text", 39, 255, 2},
  };
  // An unknown declared type falls back to varchar of length 255.
  row r{"", 39, 255, 2};
  // Types match by prefix in table order. "integer" therefore reads as int, and "datetime4" must
  // precede "datetime", which would also match it.
  for (const row& x : rows)
    if (d.compare(0, std::strlen(x.word), x.word) == 0) {
      r = x;
      break;
    }
  // Only character and binary types take their length from the number after the parenthesis, so
  // "varchar(40)" gives 40. That includes the varchar fallback, so "numeric(10,2)" gets 10.
  size_t paren = d.find('(');
  if (paren != std::string::npos && (r.type == 39 || r.type == 47 || r.type == 37 || r.type == 45))
    r.length = int(std::strtol(d.c_str() + paren + 1, nullptr, 10));
  sqlite3_result_int(c, what == 0 ? r.type : what == 1 ? r.length : r.usertype);
}

// Temporary views live on this connection only, and IF NOT EXISTS lets installation repeat.
// sysobjects hides SQLite's own tables (the '!' escape makes '_' literal) and sysclustered. In
// sysindexes, keycnt adds one for each non-clustered index, and status adds 2 for unique and 16
// for clustered. syscolumns numbers columns from 1 and marks nullable ones with 8. systypes is
// filled only while it is empty.
const char* kViews[] = {
    "CREATE TEMP VIEW IF NOT EXISTS sysobjects AS SELECT vq_object_id(name) AS id, name, 1 AS uid, "
    "CASE type WHEN 'view' THEN 'V' ELSE 'U' END AS type FROM main.sqlite_master "
    "WHERE type IN ('table','view') AND name NOT LIKE 'sqlite!_%' ESCAPE '!' AND name <> 'sysclustered'",
    "CREATE TEMP VIEW IF NOT EXISTS sysindexes AS SELECT vq_object_id(m.name) AS id, "
    "vq_index_id(m.name, il.name) AS indid, "
    "(SELECT count(*) FROM pragma_index_info(il.name)) + (vq_index_id(m.name, il.name) <> 1) AS keycnt, "
    "(CASE WHEN il.\"unique\" THEN 2 ELSE 0 END) + (CASE WHEN vq_index_id(m.name, il.name) = 1 THEN 16 ELSE 0 END) "
    "AS status, il.name AS name FROM main.sqlite_master m, pragma_index_list(m.name) il WHERE m.type = 'table'",
    "CREATE TEMP VIEW IF NOT EXISTS syscolumns AS SELECT vq_object_id(m.name) AS id, c.name AS name, "
    "c.cid + 1 AS colid, vq_type(c.type, 0) AS type, vq_type(c.type, 1) AS length, vq_type(c.type, 2) AS usertype, "
    "CASE WHEN c.\"notnull\" THEN 0 ELSE 8 END AS status "
    "FROM main.sqlite_master m, pragma_table_info(m.name) c WHERE m.type IN ('table','view')",
    "CREATE TEMP TABLE IF NOT EXISTS systypes (usertype smallint, type tinyint, name varchar(30), length int)",
    "INSERT INTO systypes SELECT * FROM (VALUES (1,47,'char',1),(2,39,'varchar',255),(3,45,'binary',1),"
    "(4,37,'varbinary',255),(5,48,'tinyint',1),(6,52,'smallint',2),(7,56,'int',4),(8,62,'float',8),"
    "(11,60,'money',8),(12,61,'datetime',8),(16,50,'bit',1),(21,122,'smallmoney',4),(22,58,'smalldatetime',4),"
    "(23,59,'real',4)) WHERE NOT EXISTS (SELECT 1 FROM systypes)",
};

}  // namespace

// Registers the functions with a pointer to s as user data, so s must stay where it is while the
// connection runs them. It then creates the views and returns false at the first step that fails.
bool tds_catalog_install(tds_session& s) {
  struct fn {
    const char* name;
    int args;
    void (*f)(sqlite3_context*, int, sqlite3_value**);
  };
  // user_name is registered for 0 and 1 arguments; both forms ignore any argument.
  static const fn fns[] = {
      {"host_name", 0, fn_host_name},     {"db_name", 0, fn_db_name},       {"suser_name", 0, fn_suser_name},
      {"user_name", 0, fn_user_name},     {"user_name", 1, fn_user_name},   {"getdate", 0, fn_getdate},
      {"object_id", 1, fn_object_id},     {"vq_object_id", 1, fn_vq_object_id}, {"vq_index_id", 2, fn_vq_index_id},
      {"index_col", 3, fn_index_col},     {"vq_type", 2, fn_vq_type},
  };
  for (const fn& x : fns)
    if (sqlite3_create_function(s.db, x.name, x.args, SQLITE_UTF8, &s, x.f, nullptr, nullptr) != SQLITE_OK) return false;
  for (const char* v : kViews) {
    char* msg = nullptr;
    int rc = sqlite3_exec(s.db, v, nullptr, nullptr, &msg);
    // Frees any error text SQLite allocated, whether or not the statement succeeded.
    sqlite3_free(msg);
    if (rc != SQLITE_OK) return false;
  }
  return true;
}
