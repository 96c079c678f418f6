// Sessions and descriptors for the tests of prepared statements on the ODBC back-end: a settings
// file in a scratch application directory, sessions on scripted or real sources closed at the
// end, and descriptors built entry by entry.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backends/odbc/odbc_backend.h"
#include "tests/backends/odbc/odbc_fixture.h"

// One entry of a descriptor to build.
struct odbc_entry {
  uint16_t type;
  uint16_t width;
  int16_t sql_class = SVDA_CLASS_CHARACTER;
  int32_t sql_type = 0;
  uint16_t sql_len = 0;
  int16_t direction = SVDA_DIR_INPUT;
};

// A descriptor with heap buffers for rows rows.
SVDA* odbc_descriptor(const std::vector<odbc_entry>& entries, int32_t rows);
// Values into a row's data buffer; the indicator 0 (-1 for null_text).
void odbc_put_text(SVDA* d, int32_t entry, int32_t row, const std::string& text);
void odbc_put_short(SVDA* d, int32_t entry, int32_t row, int16_t value);
void odbc_put_long(SVDA* d, int32_t entry, int32_t row, int32_t value);
void odbc_put_null(SVDA* d, int32_t entry, int32_t row);
std::string odbc_get_text(const SVDA* d, int32_t entry, int32_t row);

class OdbcStatement : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A session on a scripted product; its call log is log_path().
  odbc_session* scripted(nlohmann::json script);
  // A session on one of the real sources (VQ_ODBC_PG, VQ_ODBC_MARIADB, VQ_ODBC_SQLITE).
  odbc_session* real(const char* env);
  // A session on any connection string, closed at the end.
  odbc_session* open_target(const std::string& target);
  // The connection string a raw link opens to read back what landed.
  std::string real_target(const char* env);
  void close(odbc_session* s);
  std::vector<std::string> calls() const { return read_lines(log_path()); }
  std::string log_path() const { return scripts.empty() ? std::string() : scripts.back()->path("calls.log"); }
  // Calls of the log that begin with prefix.
  std::vector<std::string> calls_starting(const std::string& prefix) const;

  odbc_scratch settings;
  std::vector<std::unique_ptr<odbc_scratch>> scripts;
  std::vector<SVSESS*> open_sessions;
};
