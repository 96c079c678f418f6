// Index key encodings: the BCD bytes dBASE writes, and the order of numeric and date keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "platform/xbase/mdx_key.h"

namespace {

// Encodes field text into a 12-byte key, expects success, and returns the bytes as a vector so
// whole keys can be compared.
std::vector<uint8_t> bcd(const char* text) {
  std::array<uint8_t, 12> k{};
  EXPECT_EQ(mdx_bcd_from_text(text, k), 0) << text;
  return {k.begin(), k.end()};
}

// Builds a 12-byte key from the given leading bytes and leaves the rest zero, as the encoder does
// past the last digit.
std::vector<uint8_t> bytes(std::initializer_list<int> head) {
  std::vector<uint8_t> v(12, 0);
  size_t i = 0;
  for (int b : head) v[i++] = static_cast<uint8_t>(b);
  return v;
}

TEST(MdxKey, BcdBytesAsDbaseWritesThem) {
  struct {
    const char* text;
    std::vector<uint8_t> want;
  } cases[] = {
      // Byte 1: sign, then the digit count (every integer digit, trailing zeros included, and the
      // fractional digits up to the last non-zero one), then 01.
      {"0", bytes({0x34, 0x01})},
      {"         ", bytes({0x34, 0x01})},
      {"  -0.00", bytes({0x34, 0x01})},
      {"0.5", bytes({0x34, 0x05, 0x50})},
      {"1", bytes({0x35, 0x05, 0x10})},
      {"20.5", bytes({0x36, 0x0D, 0x20, 0x50})},
      {"  20.50", bytes({0x36, 0x0D, 0x20, 0x50})},
      {"-20", bytes({0x36, 0x89, 0x20})},
      {"  123.45", bytes({0x37, 0x15, 0x12, 0x34, 0x50})},
      {"-123.45", bytes({0x37, 0x95, 0x12, 0x34, 0x50})},
      {"0.05", bytes({0x33, 0x05, 0x50})},
      {"100", bytes({0x37, 0x0D, 0x10})},
      {"1e2", bytes({0x37, 0x0D, 0x10})},
      {"1000", bytes({0x38, 0x11, 0x10})},
      {"1510", bytes({0x38, 0x11, 0x15, 0x10})},
      {"-1000.00", bytes({0x38, 0x91, 0x10})},
      {"1000000000", bytes({0x3E, 0x29, 0x10})},
  };
  // Byte 0 rises by one for each integer digit, starting from 0x34 for zero: "20.5" has two
  // integer digits and gets 0x36, "1000000000" has ten and gets 0x3E, and "0.05" gets 0x33.
  for (auto& c : cases) EXPECT_EQ(bcd(c.text), c.want) << c.text;
  std::array<uint8_t, 12> k{};
  // Malformed text returns -1: a letter after digits, a sign with no digits, or a second decimal
  // point.
  EXPECT_EQ(mdx_bcd_from_text("12a", k), -1);
  EXPECT_EQ(mdx_bcd_from_text("-", k), -1);
  EXPECT_EQ(mdx_bcd_from_text("1.2.3", k), -1);
}

// A double encodes as its field text does, so leading blanks and trailing zeros ("   0.10") don't
// change the key, and decoding restores the value.
TEST(MdxKey, DoubleGivesTheKeyOfTheFieldText) {
  std::array<uint8_t, 12> a{}, b{};
  mdx_bcd_from_double(0.1, a);
  mdx_bcd_from_text("   0.10", b);
  EXPECT_EQ(a, b);
  mdx_bcd_from_double(-20.5, a);
  EXPECT_DOUBLE_EQ(mdx_bcd_to_double(a), -20.5);
}

TEST(MdxKey, NumericOrderMatchesValueOrder) {
  std::mt19937 rng(7);
  std::vector<double> values = {0, -0.0, 1, -1, 0.5, -0.5, 0.05, -0.05, 100, -100, 99.99, -99.99, 1e-3, 12345678.9};
  std::uniform_int_distribution<int> d(-200000, 200000);
  for (int i = 0; i < 300; ++i) values.push_back(d(rng) / 100.0);
  for (double x : values)
    for (double y : values) {
      std::array<uint8_t, 12> a{}, b{};
      mdx_bcd_from_double(x, a);
      mdx_bcd_from_double(y, b);
      // The comparison must return exactly -1, 0 or 1; 0 and -0.0 compare equal because neither is
      // less than the other.
      int want = x < y ? -1 : (x > y ? 1 : 0);
      ASSERT_EQ(mdx_bcd_compare(a, b), want) << x << " vs " << y;
    }
}

TEST(MdxKey, DigitCountIsNotReliedOn) {
  // Another writer leaves the zeros of whole numbers out of the count: 100 as 37 05 10.
  std::array<uint8_t, 12> theirs{0x37, 0x05, 0x10}, ours{};
  mdx_bcd_from_text("100", ours);
  EXPECT_EQ(mdx_bcd_compare(theirs, ours), 0);
}

// Date keys hold day numbers in 8 bytes; blank (0) and invalid (-1) both sort before a real date,
// and invalid sorts before blank.
TEST(MdxKey, DateKeysAreDayNumbers) {
  std::array<uint8_t, 8> k{};
  mdx_date_key(2444240.0, k);  // 1980-01-01
  EXPECT_EQ(k, (std::array<uint8_t, 8>{0, 0, 0, 0, 0xE8, 0xA5, 0x42, 0x41}));
  std::array<uint8_t, 8> blank{}, invalid{};
  mdx_date_key(0, blank);
  mdx_date_key(-1, invalid);
  EXPECT_LT(mdx_key_compare('D', invalid.data(), blank.data(), 8), 0);
  EXPECT_LT(mdx_key_compare('D', blank.data(), k.data(), 8), 0);
}

}  // namespace
