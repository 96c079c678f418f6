// Helpers of the descriptor tests: the two layouts under test, a byte builder for bodies, and
// descriptors made from a table of columns.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/backend/backend.h"
#include "core/backend/svda.h"

// The client-server layout with i32 indicators and 16-bit counts (the ODBC program's).
extern const sv_layout test_layout_client_server;

// Bodies spelled field by field, little-endian.
struct body_bytes {
  std::vector<uint8_t> bytes;
  body_bytes& u8(uint8_t v);
  body_bytes& u16(uint16_t v);
  body_bytes& u32(uint32_t v);
  body_bytes& f64(double v);
  body_bytes& text(const std::string& s);  // with its NUL
  body_bytes& raw(std::initializer_list<uint8_t> b);
};

struct column_spec {
  uint16_t type;
  uint16_t width;
  int16_t sql_class;
  uint16_t sql_len;
  int16_t direction;
  const char* name;
};

// A descriptor of the given layout with these columns, and heap buffers for `rows` rows when
// rows is above 0.
svda_ptr make_descriptor(const sv_layout& layout, std::initializer_list<column_spec> columns, int32_t rows);
