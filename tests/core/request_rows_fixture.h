// Request bodies of the statement handler tests: descriptors in their request form, parameter
// rows of numbers and texts, EXEC and FTCH requests, and the rows of an FTCH reply as texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "lib/hs_codec.h"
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

// EXEC of the rows on a statement; count < 0 sends the number of rows.
hs_request exec_request(uint32_t handle, const std::vector<std::vector<cell>>& rows, int count = -1);
hs_request fetch_request(uint32_t handle, uint16_t maximum);

// The rows of an FTCH reply laid out by the columns, each as "a|b|..." with NULL as "-"; a reply
// without rows gives none, a malformed one is a test failure.
std::vector<std::string> fetched_rows(const hs_reply& r, const std::vector<hs_column>& columns);
