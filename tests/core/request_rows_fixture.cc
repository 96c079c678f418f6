// Request bodies of the statement handler tests.
#include "tests/core/request_rows_fixture.h"

void put_descriptor(body_bytes& b, uint16_t capacity, std::initializer_list<wire_column> columns) {
  b.u16(capacity);
  if (capacity == 0) return;
  b.u16(static_cast<uint16_t>(columns.size()));
  for (const wire_column& c : columns) b.u16(c.type).u16(c.width).u16(c.attributes).u16(0);
}

void put_row(body_bytes& b, const std::vector<cell>& row) {
  for (const cell& c : row) b.u8(c.null ? 0 : 1);
  for (const cell& c : row) {
    if (c.null) continue;
    if (c.is_text) b.text(c.text);
    else b.u32(static_cast<uint32_t>(c.number));
  }
}
