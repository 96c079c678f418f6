// The client's row and descriptor codec against the historian's: rows a client encodes are read by
// the historian's decoder, rows the historian encodes are read by the client's, and malformed rows
// are refused.
#include <gtest/gtest.h>

#include <cstring>

#include "core/protocol/svda_wire.h"
#include "lib/hs_codec.h"
#include "tests/core/svda_fixture.h"

namespace {

// Each tuple's second number is the column's width in bytes and its fourth the sql_len, as
// ReplyDescriptorRoundTrip checks; TAG holds eight characters plus a NUL in its width of 9.
const std::vector<hs_column> kColumns = {
    {3, 9, 50, 8, "TAG"}, {2, 8, 51, 12, "VALUE"}, {1, 2, 51, 5, "QUALITY"}, {4, 4, 51, 10, "COUNT"}};

// Parameters are input columns, results output ones.
svda_ptr historian_descriptor(int32_t rows, int16_t direction = SVDA_DIR_INPUT) {
  // These columns must match kColumns in order and numbers, or rows encoded against one set will
  // not decode against the other.
  return make_descriptor(sv_backend_layout,
                         {{3, 9, 50, 8, direction, "TAG"}, {2, 8, 51, 12, direction, "VALUE"},
                          {1, 2, 51, 5, direction, "QUALITY"}, {4, 4, 51, 10, direction, "COUNT"}},
                         rows);
}

TEST(ClientRows, ClientRowsReadByTheHistorian) {
  std::vector<uint8_t> body;
  // Every value fits its column: -7 lies within the 2-byte QUALITY range and 70000 needs the
  // 4-byte COUNT.
  ASSERT_TRUE(hs_encode_row(body, kColumns, {{false, "FIC101"}, {false, "-12.5"}, {false, "-7"}, {false, "70000"}}));
  // An empty hs_value encodes a NULL.
  ASSERT_TRUE(hs_encode_row(body, kColumns, {{false, "EIGHT-CH"}, {}, {false, "1"}, {}}));
  svda_ptr d = historian_descriptor(2);
  le_reader in(body.data(), body.size());
  // The third argument is the row index, so the second row lands one column width further into
  // each var buffer.
  ASSERT_EQ(decode_row(d.get(), in, 0), 0);
  ASSERT_EQ(decode_row(d.get(), in, 1), 0);
  // The two decodes must consume the body exactly, with no bytes left over.
  EXPECT_EQ(in.left(), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(d->var[0].data), "FIC101");
  double v;
  std::memcpy(&v, d->var[1].data, 8);
  EXPECT_EQ(v, -12.5);
  int16_t q;
  std::memcpy(&q, d->var[2].data, 2);
  EXPECT_EQ(q, -7);
  int32_t n;
  std::memcpy(&n, d->var[3].data, 4);
  EXPECT_EQ(n, 70000);
  // The second row's text fills its width less the NUL; its NULLs arrive as NULLs.
  EXPECT_STREQ(reinterpret_cast<const char*>(d->var[0].data + 9), "EIGHT-CH");
  // Indicators are indexed by row, so [1] is the second row's VALUE.
  EXPECT_EQ(reinterpret_cast<const int16_t*>(d->var[1].ind)[1], -1);
}

TEST(ClientRows, HistorianRowsReadByTheClient) {
  std::vector<uint8_t> body;
  ASSERT_TRUE(hs_encode_row(body, kColumns, {{false, "PT7"}, {false, "3.25"}, {}, {false, "-1"}}));
  svda_ptr d = historian_descriptor(1, SVDA_DIR_OUTPUT);
  le_reader in(body.data(), body.size());
  ASSERT_EQ(decode_row(d.get(), in, 0), 0);
  svda_ind_set(d.get(), d->var[2], 0, -1);  // the decoder takes every output column as present
  d->rows = 1;
  std::vector<uint8_t> reply(rows_encoded_size(d.get(), 1));
  wire_writer out(reply.data(), reply.size());
  ASSERT_TRUE(encode_rows(out, d.get(), 1));
  // Trim the buffer to the bytes actually written, so the check that at equals the reply size
  // shows the decoder consumed all of it.
  reply.resize(reply.size() - out.left());
  size_t at = 0;
  std::vector<hs_value> row;
  ASSERT_TRUE(hs_decode_row(reply, &at, kColumns, &row));
  EXPECT_EQ(at, reply.size());
  EXPECT_EQ(row[0].text, "PT7");
  EXPECT_EQ(row[1].text, "3.25");
  EXPECT_TRUE(row[2].null);
  EXPECT_EQ(row[3].text, "-1");
}

TEST(ClientRows, MalformedRowsAndValuesAreRefused) {
  std::vector<uint8_t> out;
  EXPECT_FALSE(hs_encode_row(out, kColumns, {{false, "A"}}));                                    // count
  EXPECT_FALSE(hs_encode_row(out, kColumns, {{false, "A"}, {false, "x1"}, {}, {}}));             // number
  // 40000 is above 32767, the top of the 2-byte QUALITY range.
  EXPECT_FALSE(hs_encode_row(out, kColumns, {{false, "A"}, {}, {false, "40000"}, {}}));          // range
  EXPECT_FALSE(hs_encode_row(out, kColumns, {{false, "LONGER-THAN-8"}, {}, {}, {}}));            // text width
  // A refused encode appends nothing to the output.
  EXPECT_TRUE(out.empty());
  struct bad_row {
    const char* why;
    std::vector<uint8_t> bytes;
  };
  // Each row opens with one flag byte per column, four here, so two bytes are too few.
  const bad_row rows[] = {
      {"flag above 3", {4, 0, 0, 0}},
      {"text without its NUL", {1, 0, 0, 0, 'A', 'B'}},
      {"number cut short", {0, 1, 0, 0, 1, 2, 3}},
      {"flags cut short", {0, 0}},
  };
  for (const bad_row& b : rows) {
    size_t at = 0;
    std::vector<hs_value> row;
    // The reason string names which case failed.
    EXPECT_FALSE(hs_decode_row(b.bytes, &at, kColumns, &row)) << b.why;
  }
}

TEST(ClientRows, ReplyDescriptorRoundTrip) {
  // No rows are needed, since only the column descriptor is encoded.
  svda_ptr d = historian_descriptor(0);
  std::vector<uint8_t> body(descriptor_encoded_size(d.get()));
  wire_writer out(body.data(), body.size());
  ASSERT_TRUE(encode_descriptor(d.get(), out));
  size_t at = 0;
  std::vector<hs_column> columns;
  ASSERT_TRUE(hs_decode_columns(body, &at, &columns));
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[1].name, "VALUE");
  EXPECT_EQ(columns[1].width, 8);
  EXPECT_EQ(columns[0].sql_len, 8);
  // Losing the final byte must make the column decode fail rather than return a partial list.
  body.pop_back();
  at = 0;
  EXPECT_FALSE(hs_decode_columns(body, &at, &columns));
}

}  // namespace
