/*
 * Implements the descriptor helpers and the OdbcStatement fixture declared in the header. Each
 * session opened through open_target that is not null is recorded in open_sessions, so TearDown
 * closes it and shuts the back-end down. A scripted session's scratch is kept in scripts, and
 * calls() reads the call log of the newest one. SetUp must run before any session opens, since it
 * picks the layout and points VQAPP at the scratch settings.
 */
#include "tests/backends/odbc/odbc_statement_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

// Every entry is made nullable and named C1, C2 and so on by position. If row buffers cannot be
// allocated, the partly built descriptor is destroyed and null is returned.
SVDA* odbc_descriptor(const std::vector<odbc_entry>& entries, int32_t rows) {
  SVDA* d = svda_new(static_cast<int32_t>(entries.size()));
  if (!d) return nullptr;
  for (size_t i = 0; i < entries.size(); ++i) {
    svda_var& v = d->var[i];
    const odbc_entry& e = entries[i];
    v.type = e.type;
    v.width = e.width;
    v.sql_class = e.sql_class;
    v.sql_len = e.sql_len;
    v.direction = e.direction;
    v.nullable = 1;
    odbc_var_sql_type(v) = e.sql_type;
    svda_set_name(d, v, "C" + std::to_string(i + 1));
  }
  if (svda_alloc_rows(d, rows) != 0) {
    svda_destroy(d);
    return nullptr;
  }
  d->rows = rows;
  return d;
}

void odbc_put_text(SVDA* d, int32_t entry, int32_t row, const std::string& text) {
  svda_var& v = d->var[entry];
  // Rows lie back to back, width bytes apart: row 2 of a width-10 entry starts at offset 20.
  uint8_t* at = v.data + size_t(row) * v.width;
  std::memset(at, 0, v.width);
  // At most width-1 bytes are copied, so the zeroed buffer keeps a terminator: "ABCDEFGHIJ" into
  // width 8 stores "ABCDEFG".
  std::memcpy(at, text.data(), std::min<size_t>(text.size(), v.width - 1u));
  svda_ind_set(d, v, row, 0);
}

void odbc_put_short(SVDA* d, int32_t entry, int32_t row, int16_t value) {
  svda_var& v = d->var[entry];
  std::memcpy(v.data + size_t(row) * v.width, &value, sizeof value);
  svda_ind_set(d, v, row, 0);
}

void odbc_put_long(SVDA* d, int32_t entry, int32_t row, int32_t value) {
  svda_var& v = d->var[entry];
  std::memcpy(v.data + size_t(row) * v.width, &value, sizeof value);
  svda_ind_set(d, v, row, 0);
}

void odbc_put_null(SVDA* d, int32_t entry, int32_t row) { svda_ind_set(d, d->var[entry], row, -1); }

std::string odbc_get_text(const SVDA* d, int32_t entry, int32_t row) {
  const svda_var& v = d->var[entry];
  const char* at = reinterpret_cast<const char*>(v.data + size_t(row) * v.width);
  // strnlen stops at width when a full buffer has no terminator.
  return std::string(at, strnlen(at, v.width));
}

void OdbcStatement::SetUp() {
  sv_layout_use(&sv_backend_layout);
  setenv("VQAPP", settings.path("").c_str(), 1);
  // A settings file with an unrelated section; tests that need a product's section write their
  // own.
  std::ofstream(settings.path("vidud.ini")) << "[Other]\nX=1\n";
}

void OdbcStatement::TearDown() {
  // Sessions still listed are closed before the back-end shuts down.
  for (SVSESS* s : open_sessions) sv_close(s);
  sv_shutdown();
  unsetenv("VQAPP");
}

odbc_session* OdbcStatement::open_target(const std::string& target) {
  connect_params p;
  p.target = target;
  p.database = "WRITER";
  p.client_name = "CLIENT";
  SVSESS* s = sv_open(p);
  if (s) open_sessions.push_back(s);
  return static_cast<odbc_session*>(s);
}

odbc_session* OdbcStatement::scripted(nlohmann::json script) {
  scripts.push_back(std::make_unique<odbc_scratch>());
  // The scratch stays in scripts so log_path can find the newest script's call log.
  return open_target(scripted_source(*scripts.back(), script));
}

std::string OdbcStatement::real_target(const char* env) {
  std::string target = odbc_source_from_env(env);
  // Only SQLite gets a database file, placed in the scratch directory.
  if (std::string(env) == "VQ_ODBC_SQLITE") target += ";DATABASE=" + settings.path("sqlite.db");
  return target;
}

odbc_session* OdbcStatement::real(const char* env) { return open_target(real_target(env)); }

void OdbcStatement::close(odbc_session* s) {
  // Taken off the list first, so TearDown does not close it again.
  std::erase(open_sessions, static_cast<SVSESS*>(s));
  EXPECT_EQ(sv_close(s), 0);
}

std::vector<std::string> OdbcStatement::calls_starting(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& line : calls())
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// Leaks inside the real drivers, not ours: MariaDB Connector/ODBC keeps a buffer of every date or
// time value of a parameter array, psqlODBC one record of a statement that failed at execution.
// Leaks anywhere else still fail the run.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libmaodbc.so\n"
         "leak:psqlodbca.so\n";
}
