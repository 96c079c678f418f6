// Request bodies of the statement handler tests.
#include "tests/core/request_rows_fixture.h"

#include <gtest/gtest.h>

#include "lib/hs_names.h"

// A capacity of 0 ends the descriptor after its two bytes, with no count and no columns; otherwise
// each column takes four u16 values, the last always 0 where the SQL length goes.
void put_descriptor(body_bytes& b, uint16_t capacity, std::initializer_list<wire_column> columns) {
  b.u16(capacity);
  if (capacity == 0) return;
  b.u16(static_cast<uint16_t>(columns.size()));
  for (const wire_column& c : columns) b.u16(c.type).u16(c.width).u16(c.attributes).u16(0);
}

// All null flags come first, 1 for a value and 0 for NULL, then the values of the non-NULL cells
// in row order: {num(7), null_cell(), txt("ab")} writes flags 1,0,1, then 7 as u32, then the text.
void put_row(body_bytes& b, const std::vector<cell>& row) {
  for (const cell& c : row) b.u8(c.null ? 0 : 1);
  for (const cell& c : row) {
    if (c.null) continue;
    if (c.is_text) b.text(c.text);
    else b.u32(static_cast<uint32_t>(c.number));
  }
}

hs_request exec_request(uint32_t handle, const std::vector<std::vector<cell>>& rows, int count) {
  hs_request rq;
  rq.code = FNC_HS_EXEC;
  rq.handle = handle;
  // The count is cut to 16 bits, so a test can send a count that disagrees with the rows it
  // carries.
  rq.count = static_cast<uint16_t>(count < 0 ? rows.size() : static_cast<size_t>(count));
  body_bytes b;
  for (const auto& row : rows) put_row(b, row);
  rq.rest = b.bytes;
  return rq;
}

hs_request fetch_request(uint32_t handle, uint16_t maximum) {
  hs_request rq;
  rq.code = FNC_HS_FTCH;
  rq.handle = handle;
  rq.count = maximum;
  return rq;
}

std::vector<std::string> fetched_rows(const hs_reply& r, const std::vector<hs_column>& columns) {
  std::vector<std::string> out;
  // No bytes past the data offset means the reply carries no rows, so decoding is not tried.
  if (r.body.size() <= r.data) return out;
  uint16_t n = 0;
  size_t at = 0;
  EXPECT_TRUE(hs_decode_fetch_reply(r, &n, &at));
  for (uint16_t i = 0; i < n; ++i) {
    std::vector<hs_value> row;
    if (!hs_decode_row(r.body, &at, columns, &row)) {
      ADD_FAILURE() << "row " << i << " of " << n << " is malformed";
      break;
    }
    std::string text;
    for (size_t c = 0; c < row.size(); ++c) text += (c ? "|" : "") + (row[c].null ? std::string("-") : row[c].text);
    out.push_back(text);
  }
  return out;
}
