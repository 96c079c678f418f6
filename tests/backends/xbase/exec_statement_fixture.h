// Helpers of the statement tests: a database directory with a session, user tables made as the
// catalogue lists them, and statements prepared the way the core does it (described, the client's
// buffers allocated, prepared) with values put into and read out of descriptor rows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/xbase/engine/engine_errors.h"
#include "tests/backends/xbase/engine_db_fixture.h"

// A prepared cursor with the client's descriptors: described, buffers for `rows` rows each.
struct prepared {
  SVSTMT* cursor = nullptr;
  SVDA* params() const { return cursor ? cursor->params : nullptr; }
  SVDA* results() const { return cursor ? cursor->results : nullptr; }
};

// Prepares like a client PREP; on failure cursor is null and sv_last_error holds the code.
prepared prepare_statement(xb_session* s, const std::string& sql, int32_t param_rows = 1, int32_t result_rows = 8);

// Values into a parameter row, by the entry's type.
void put_value(SVDA* d, int32_t column, int32_t row, const std::string& text);
void put_null(SVDA* d, int32_t column, int32_t row);
// A result row's value as text ("NULL" for a NULL).
std::string row_value(const SVDA* d, int32_t column, int32_t row);

// Executes and fetches every row, `chunk` rows per fetch: each row's columns joined by ",".
std::vector<std::string> select_rows(xb_session* s, const std::string& sql, int32_t chunk = 3);

// A statement without parameters prepared, executed once and closed: sv_exec's result, with
// sv_last_error and sv_kit_code left as the execution left them.
int run_statement(xb_session* s, const std::string& sql);

class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void reopen();

  DbDir dir_;
  xb_session* session_ = nullptr;
};
