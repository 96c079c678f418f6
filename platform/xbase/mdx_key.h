// Index key encodings of dBASE IV: character keys as blank-padded text, numeric keys in the 12-byte
// BCD form, date keys as little-endian doubles holding a day number; and the ordering of each.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Character key: the text cut or blank-padded to the key length.
void mdx_char_key(std::string_view text, std::span<uint8_t> out);

// Numeric key from the text of an N or F field (leading blanks, '-', digits, '.', an optional
// exponent). An all-blank text is 0. 0, or -1 for a text that is not a number.
int mdx_bcd_from_text(std::string_view text, std::span<uint8_t, 12> out);
// Numeric key from a double, through its shortest exact decimal text of 15 significant digits, so
// that 0.1 gives the same key as the field text "0.10".
void mdx_bcd_from_double(double v, std::span<uint8_t, 12> out);
double mdx_bcd_to_double(std::span<const uint8_t, 12> key);
// -1, 0 or 1 by numeric value; the digit count byte is not relied on (writers differ in it).
int mdx_bcd_compare(std::span<const uint8_t, 12> a, std::span<const uint8_t, 12> b);

void mdx_date_key(double day_number, std::span<uint8_t, 8> out);
double mdx_date_key_value(std::span<const uint8_t, 8> key);

// Compares two keys of a tag of key type 'C', 'N' or 'D' and key length `len`.
int mdx_key_compare(char key_type, const uint8_t* a, const uint8_t* b, size_t len);
