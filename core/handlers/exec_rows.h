// The parameter rows of an EXEC: read from the request into the statement's parameter
// descriptor, moved to the front of it when some rows cannot run, and put back after the run.
#pragma once

#include <cstdint>
#include <vector>

#include "core/backend/svda.h"
#include "lib/byte_order.h"

// A row holding a text longer than its column, and the first such column.
struct long_text {
  int32_t row = -1;
  int32_t column = -1;
};

// The rows of one request as read into the descriptor.
struct exec_rows_read {
  int32_t sent = 0;   // the rows the request counts
  int32_t rows = 0;   // the rows read: sent, cut to the descriptor's capacity
  bool cut = false;   // rows beyond the capacity were not read
  std::vector<long_text> long_rows;  // in row order
};

// Rows 0 to rows-1 of the body into the parameter buffers; false for a body that does not hold
// them. Each row holding a text longer than its column is added to long_rows.
bool read_rows(SVDA* params, le_reader& in, int32_t rows, std::vector<long_text>* long_rows = nullptr);

// The request's rows into params, its row count set: a call sent without rows gets one row of
// NULLs. Below the capacity the rows must fill the body exactly, or the count and the rows
// disagree and none of them is trusted: false.
bool decode_exec_rows(SVDA* params, le_reader& in, int32_t sent, bool call_without_rows, exec_rows_read* out);

// The rows that are not in long_rows moved to the front in their order; the request's row of each
// front row.
std::vector<int32_t> compact_rows(SVDA* params, int32_t rows, const std::vector<long_text>& long_rows);

// A call's block rows back in the request's rows they came from (origin: the request's row of each
// block row), with what the call returned in them; a request row that did not run returns
// nothing.
void spread_rows(SVDA* params, const std::vector<int32_t>& origin, int32_t rows);

// The parameter rows of a block as they came, kept while a restart moves rows to the front, so
// that the rows pushed to registered clients afterwards are the request's own. Empty until kept.
class kept_rows {
 public:
  kept_rows() = default;
  kept_rows(const kept_rows&) = delete;
  kept_rows& operator=(const kept_rows&) = delete;
  ~kept_rows();
  // Keeps rows 0 to rows - 1 once; false without memory.
  bool keep(const SVDA* params, int32_t rows);
  void restore(SVDA* params, int32_t rows) const;

 private:
  SVDA* copy_ = nullptr;
};

// The rows handed to the back-end: the request's rows, less those left out, at the front of the
// descriptor.
struct exec_block {
  SVDA* params = nullptr;
  int32_t rows = 0;             // the request's rows in the descriptor
  int32_t runnable = 0;         // the rows of the block
  std::vector<int32_t> origin;  // the request's row of each block row; empty: the identity
  kept_rows original;           // the request's rows as they came, once a move needs them

  int32_t request_row(int32_t block_row) const { return origin.empty() ? block_row : origin[block_row]; }
};

// The rows back in the descriptor after the run, where the registered clients and a call's
// outputs read them: a call's block rows spread back to the request's rows, other rows as the
// request sent them, less the long ones (which never ran). Returns the rows the registered
// clients receive.
int32_t put_back_rows(exec_block& block, bool call, const std::vector<long_text>& long_rows);
