// Helpers of the statement tests.
#include "tests/backends/xbase/exec_statement_fixture.h"

#include <cstring>

#include "backends/xbase/engine/engine_options.h"
#include "core/backend/svda.h"

// Each failure path returns p with a null cursor and leaves the code in sv_last_error, which is
// what callers test. A descriptor that comes back null, for a statement with no markers or no
// result columns, is skipped rather than given rows.
prepared prepare_statement(xb_session* s, const std::string& sql, int32_t param_rows, int32_t result_rows) {
  std::string text = sql;
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  prepared p;
  if (sv_describe_sql(s, text.data(), &params, &results) != 0) return p;
  if (params && svda_alloc_rows(params, param_rows) != 0) return p;
  if (results && svda_alloc_rows(results, result_rows) != 0) return p;
  if (params) params->rows = 0;
  // text is copied from sql again because sv_describe_sql was handed a writable buffer, and the
  // lexer writes into the text it reads. This way sv_prepare_ex reads the statement as written,
  // not what the describe step left behind.
  text = sql;
  p.cursor = sv_prepare_ex(s, text.data(), params, results, 1);
  return p;
}

// Writes one parameter value at data + row * width and marks the row not NULL. The text is
// converted by the entry's type: a message is copied, a float becomes a double, a long analog an
// int32_t, and any other type an int16_t. std::stod and std::stoi throw on text that is not a
// number.
void put_value(SVDA* d, int32_t column, int32_t row, const std::string& text) {
  svda_var& v = d->var[column];
  // The row is widened to size_t before the multiply. Example: row 2 of an entry 8 wide starts 16
  // bytes into data.
  uint8_t* at = v.data + static_cast<std::size_t>(row) * v.width;
  // Indicator 0 clears a NULL that put_null may have set on this row earlier.
  svda_ind_set(d, v, row, 0);
  switch (v.type) {
    case SVDA_MESSAGE:
      std::memset(at, 0, v.width);
      // At most width - 1 bytes are copied, so the zero fill always leaves a terminator. Example:
      // width 6 and "ABCDEFGH" store "ABCDE" followed by one zero byte.
      std::memcpy(at, text.data(), std::min<std::size_t>(text.size(), v.width - 1u));
      break;
    case SVDA_FLOAT: {
      const double x = std::stod(text);
      std::memcpy(at, &x, sizeof x);
      break;
    }
    case SVDA_LONG_ANALOG: {
      const int32_t x = std::stoi(text);
      std::memcpy(at, &x, sizeof x);
      break;
    }
    default: {
      const int16_t x = static_cast<int16_t>(std::stoi(text));
      std::memcpy(at, &x, sizeof x);
      break;
    }
  }
}

// Only the indicator changes; the row's data bytes keep whatever they held before.
void put_null(SVDA* d, int32_t column, int32_t row) { svda_ind_set(d, d->var[column], row, -1); }

// Reads the value at the same place put_value writes it, with the same type dispatch. The
// indicator is checked first, so a NULL row reads as "NULL" whatever bytes it holds.
std::string row_value(const SVDA* d, int32_t column, int32_t row) {
  const svda_var& v = d->var[column];
  if (svda_ind_get(d, v, row) == -1) return "NULL";
  const uint8_t* at = v.data + static_cast<std::size_t>(row) * v.width;
  switch (v.type) {
    // strnlen is bounded by the width, so a message that fills its whole width with no terminator
    // is still read without running past its row.
    case SVDA_MESSAGE: return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), v.width));
    case SVDA_FLOAT: {
      double x;
      std::memcpy(&x, at, sizeof x);
      char buf[32];
      // "%g" keeps six significant digits: 12.5 gives "12.5", and 1234567.0 gives "1.23457e+06".
      std::snprintf(buf, sizeof buf, "%g", x);
      return buf;
    }
    case SVDA_LONG_ANALOG: {
      int32_t x;
      std::memcpy(&x, at, sizeof x);
      return std::to_string(x);
    }
    default: {
      int16_t x;
      std::memcpy(&x, at, sizeof x);
      return std::to_string(x);
    }
  }
}

// Fetches in chunks of `chunk` rows and reads rows 0..got-1 of the result descriptor each time.
// prepare_statement sizes that descriptor to `chunk` rows for this reason. A failure at prepare,
// exec or fetch appears as one "<step> <code>" entry, after any rows already read.
std::vector<std::string> select_rows(xb_session* s, const std::string& sql, int32_t chunk) {
  std::vector<std::string> rows;
  prepared p = prepare_statement(s, sql, 1, chunk);
  if (!p.cursor) {
    rows.push_back("prepare " + std::to_string(sv_last_error));
    return rows;
  }
  if (sv_exec(p.cursor) != 0) {
    rows.push_back("exec " + std::to_string(sv_last_error));
  } else {
    for (;;) {
      const int got = sv_fetch(p.cursor, chunk);
      if (got < 0) {
        rows.push_back("fetch " + std::to_string(sv_last_error));
        break;
      }
      for (int r = 0; r < got; ++r) {
        std::string line;
        for (int32_t c = 0; c < p.results()->count; ++c) line += (c ? "," : "") + row_value(p.results(), c, r);
        rows.push_back(line);
      }
      // A short fetch ends the loop. With chunk 3 and 7 rows the fetches return 3, 3 and 1. With 6
      // rows, a fourth fetch returning 0 is what stops it.
      if (got < chunk) break;
    }
  }
  // Reached after an exec or fetch failure too, so every cursor that was prepared is closed.
  sv_close_cursor(p.cursor);
  return rows;
}

// Returns -2 when the prepare fails, and otherwise sv_exec's own result.
int run_statement(xb_session* s, const std::string& sql) {
  prepared p = prepare_statement(s, sql);
  if (!p.cursor) return -2;
  const int rc = sv_exec(p.cursor);
  // Both codes are saved before the close and put back after it. The caller then sees what sv_exec
  // left, even if sv_close_cursor sets them.
  const int32_t code = sv_last_error;
  const int32_t kit = xb_errors.sv_kit_code;
  sv_close_cursor(p.cursor);
  sv_last_error = code;
  xb_errors.sv_kit_code = kit;
  return rc;
}

// reset_engine runs here and again in TearDown, so each test both starts and ends with it.
void StatementTest::SetUp() {
  reset_engine();
  session_ = open_session(dir_.dir());
  ASSERT_NE(session_, nullptr);
}

void StatementTest::TearDown() {
  // session_ stays null when SetUp's open failed, so the close happens only if a session exists.
  if (session_) sv_close(session_);
  reset_engine();
}

// Opens a fresh session on the same directory, so the tests see only what reached the files.
// ASSERT_NE in a helper returns only from reopen; the calling test keeps running.
void StatementTest::reopen() {
  sv_close(session_);
  session_ = open_session(dir_.dir());
  ASSERT_NE(session_, nullptr);
}
