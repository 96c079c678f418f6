// Typed comparison and conversion of single column values between the value types of two
// descriptors (16-bit digital and analog, 8-byte float, text, 32-bit long analog), for the filter
// test and the staging row of a push. Neither function changes the column it reads.
#pragma once

#include <cstdint>

#include "core/backend/svda.h"

// 0 when the logged value (column a, row ra) equals the filter value (column b, row rb) by the
// rules of their two types: numbers as integers or floating-point numbers, a number against a
// text read as a number, a text against a number printed as a text, two texts without their
// trailing blanks. Unknown types never compare equal.
int value_differs(const svda_var& a, int32_t ra, const svda_var& b, int32_t rb);

// Stores row `row` of the parameter column into row 0 of the result column, converted to the
// result's type: floats truncated toward zero (through a 64-bit integer, held within its range),
// integers cut to the result's width, texts read as decimal numbers, numbers printed into a text
// result of at most width - 1 characters.
void convert_value(svda_var& result, const svda_var& param, int32_t row);
