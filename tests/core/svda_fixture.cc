// Helpers of the descriptor tests.
#include "tests/core/svda_fixture.h"

#include <cstring>

const sv_layout test_layout_client_server = {
    .program = "DSN_ARCV",
    .name_max = 128,
    .count_bytes = 2,
    .indicator_bytes = 4,
    .error_bytes = 2,
    .memory_error = 0,
};

body_bytes& body_bytes::u8(uint8_t v) {
  bytes.push_back(v);
  return *this;
}
body_bytes& body_bytes::u16(uint16_t v) {
  // Low byte first: u16(0x1234) appends 0x34 and then 0x12.
  bytes.push_back(uint8_t(v));
  bytes.push_back(uint8_t(v >> 8));
  return *this;
}
body_bytes& body_bytes::u32(uint32_t v) {
  // Shifts by 0, 8, 16 and 24 bits, so u32(0x01020304) appends 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  return *this;
}
body_bytes& body_bytes::f64(double v) {
  uint8_t b[8];
  // Copies the double's eight bytes in the order the host stores them.
  std::memcpy(b, &v, 8);
  bytes.insert(bytes.end(), b, b + 8);
  return *this;
}
body_bytes& body_bytes::text(const std::string& s) {
  bytes.insert(bytes.end(), s.begin(), s.end());
  // The terminating zero is appended, so text("ab") adds 3 bytes.
  bytes.push_back(0);
  return *this;
}
body_bytes& body_bytes::raw(std::initializer_list<uint8_t> b) {
  bytes.insert(bytes.end(), b);
  return *this;
}

svda_ptr make_descriptor(const sv_layout& layout, std::initializer_list<column_spec> columns, int32_t rows) {
  // The svda_ptr owns the descriptor; columns fill var[0], var[1], ... in the order of the list.
  svda_ptr d(svda_new_in(layout, static_cast<int32_t>(columns.size())));
  int32_t c = 0;
  for (const column_spec& s : columns) {
    svda_var& v = d->var[c++];
    v.type = s.type;
    v.width = s.width;
    v.sql_class = s.sql_class;
    v.sql_len = s.sql_len;
    v.direction = s.direction;
    svda_set_name(d.get(), v, s.name);
  }
  // When the row buffers cannot be had, the descriptor is dropped and a null svda_ptr is returned;
  // rows of 0 or below allocate no buffers.
  if (rows > 0 && svda_alloc_rows(d.get(), rows) != 0) d.reset();
  return d;
}
