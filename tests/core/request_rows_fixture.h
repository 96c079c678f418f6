// Request bodies of the statement handler tests: descriptors in their request form and parameter
// rows of numbers and texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/core/svda_fixture.h"

// A request descriptor: u16 capacity, u16 count, per column type, width, attributes, SQL length.
struct wire_column {
  uint16_t type;
  uint16_t width;
  uint16_t attributes = 0;  // bits 8-11: direction
};
void put_descriptor(body_bytes& b, uint16_t capacity, std::initializer_list<wire_column> columns);

// One value of a request row; numbers go as 32 bits, texts with their NUL.
struct cell {
  bool null = false;
  int32_t number = 0;
  std::string text;
  bool is_text = false;
};
inline cell num(int32_t v) { return {false, v, "", false}; }
inline cell txt(const std::string& s) { return {false, 0, s, true}; }
inline cell null_cell() { return {true, 0, "", false}; }

void put_row(body_bytes& b, const std::vector<cell>& row);
