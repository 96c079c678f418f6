// Descriptor, column-name and row wire forms: byte-exact encodings and decodings for a table of
// fixtures in both layouts, the overlay of a request on a described descriptor, and refusals of
// short and malformed bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/protocol/svda_wire.h"
#include "tests/core/svda_fixture.h"

namespace {

class SvdaWire : public ::testing::TestWithParam<const sv_layout*> {
 protected:
  void SetUp() override { sv_layout_use(GetParam()); }
  void TearDown() override { sv_layout_use(nullptr); }
  const sv_layout& layout() const { return *GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Layouts, SvdaWire, ::testing::Values(&sv_backend_layout, &test_layout_client_server),
                         [](const auto& info) { return std::string(info.param->program); });

// A body in a heap block of exactly its size, so that a read past its end is caught.
struct exact_body {
  std::unique_ptr<uint8_t[]> data;
  size_t size;
  explicit exact_body(const std::vector<uint8_t>& b, size_t n = SIZE_MAX)
      : data(new uint8_t[std::max<size_t>(1, std::min(n, b.size()))]), size(std::min(n, b.size())) {
    if (size) std::memcpy(data.get(), b.data(), size);
  }
  le_reader reader() const { return le_reader(data.get(), size); }
};

std::vector<uint8_t> written(const std::vector<uint8_t>& buf, const wire_writer& w) {
  const uint8_t* begin = buf.data();
  return std::vector<uint8_t>(begin, static_cast<const uint8_t*>(w.pos));
}

int32_t ind(const SVDA* d, int c, int r) { return svda_ind_get(d, d->var[c], r); }

// --- Request descriptors -------------------------------------------------------------------

struct request_case {
  const char* what;
  std::vector<uint8_t> body;
  int capacity;
  std::vector<column_spec> columns;  // expected (name unused)
};

TEST_P(SvdaWire, DecodeRequestDescriptorTable) {
  const request_case cases[] = {
      {"no descriptor", body_bytes{}.u16(0).u16(0xBEEF).bytes, 0, {}},
      {"two columns",
       body_bytes{}.u16(10).u16(2)
           .u16(SVDA_MESSAGE).u16(21).u16(0x0200 | SVDA_CLASS_CHARACTER).u16(20)
           .u16(SVDA_FLOAT).u16(8).u16(0x0100 | SVDA_CLASS_NUMBER).u16(0).bytes,
       10,
       {{SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 20, SVDA_DIR_INPUT, ""},
        {SVDA_FLOAT, 8, SVDA_CLASS_NUMBER, 0, SVDA_DIR_OUTPUT, ""}}},
      {"no attributes", body_bytes{}.u16(1).u16(1).u16(SVDA_LONG_ANALOG).u16(4).u16(0).u16(0).bytes, 1,
       {{SVDA_LONG_ANALOG, 4, 0, 0, 0, ""}}},
      {"zero columns", body_bytes{}.u16(3).u16(0).bytes, 3, {}},
      {"largest capacity", body_bytes{}.u16(65535).u16(1).u16(SVDA_DIGITAL).u16(2).u16(0x3300).u16(0).bytes,
       65535, {{SVDA_DIGITAL, 2, 0, 0, SVDA_DIR_INOUT, ""}}},
  };
  for (const request_case& c : cases) {
    exact_body body(c.body);
    le_reader in = body.reader();
    SVDA* d = nullptr;
    ASSERT_EQ(decode_descriptor(in, d), c.capacity) << c.what;
    svda_ptr owned(d);
    if (c.capacity == 0) {
      EXPECT_EQ(d, nullptr) << c.what;
      EXPECT_EQ(in.left(), 2u) << c.what << ": exactly the capacity is consumed";
      continue;
    }
    ASSERT_NE(d, nullptr) << c.what;
    EXPECT_EQ(in.left(), 0u) << c.what;
    EXPECT_EQ(d->layout, &layout()) << c.what;
    ASSERT_EQ(d->count, static_cast<int32_t>(c.columns.size())) << c.what;
    EXPECT_EQ(d->capacity, 0) << c.what << ": the capacity is the caller's to give";
    for (size_t i = 0; i < c.columns.size(); ++i) {
      const svda_var& v = d->var[i];
      EXPECT_EQ(v.type, c.columns[i].type) << c.what << " column " << i;
      EXPECT_EQ(v.width, c.columns[i].width) << c.what << " column " << i;
      EXPECT_EQ(v.sql_class, c.columns[i].sql_class) << c.what << " column " << i;
      EXPECT_EQ(v.sql_len, c.columns[i].sql_len) << c.what << " column " << i;
      EXPECT_EQ(v.direction, c.columns[i].direction) << c.what << " column " << i;
    }
  }
}

TEST_P(SvdaWire, DecodeOverDescribedDescriptor) {
  svda_ptr described = make_descriptor(layout(),
                                       {{SVDA_MESSAGE, 31, SVDA_CLASS_CHARACTER, 30, SVDA_DIR_OUTPUT, "NAME"},
                                        {SVDA_ANALOG, 2, SVDA_CLASS_NUMBER, 5, SVDA_DIR_UNKNOWN, "VAL"},
                                        {SVDA_FLOAT, 8, SVDA_CLASS_DATE, 8, SVDA_DIR_OUTPUT, "TS"}},
                                       0);
  described->var[1].word[0] = 77;
  const std::vector<uint8_t> request = body_bytes{}.u16(5).u16(2)
      .u16(SVDA_MESSAGE).u16(11).u16(0x0200).u16(0)                        // class 0 and length 0: kept
      .u16(SVDA_LONG_ANALOG).u16(4).u16(0x0300 | SVDA_CLASS_DATE).u16(9)  // direction taken: entry had none
      .bytes;
  // Also the direction word of an entry that has one stays, whatever the request says.
  exact_body body(request);
  le_reader in = body.reader();
  SVDA* d = described.get();
  ASSERT_EQ(decode_descriptor(in, d), 5);
  EXPECT_EQ(d, described.get());
  const svda_var* v = described->var;
  EXPECT_EQ(v[0].type, SVDA_MESSAGE);
  EXPECT_EQ(v[0].width, 11);
  EXPECT_EQ(v[0].sql_class, SVDA_CLASS_CHARACTER);
  EXPECT_EQ(v[0].sql_len, 30);
  EXPECT_EQ(v[0].direction, SVDA_DIR_OUTPUT);
  EXPECT_STREQ(v[0].name, "NAME");
  EXPECT_EQ(v[1].type, SVDA_LONG_ANALOG);
  EXPECT_EQ(v[1].width, 4);
  EXPECT_EQ(v[1].sql_class, SVDA_CLASS_DATE);
  EXPECT_EQ(v[1].sql_len, 9);
  EXPECT_EQ(v[1].direction, SVDA_DIR_INOUT);
  EXPECT_EQ(v[1].word[0], 77);
  EXPECT_STREQ(v[1].name, "VAL");
  EXPECT_EQ(v[2].type, SVDA_FLOAT) << "a column the request does not name stays as described";
  EXPECT_EQ(v[2].width, 8);

  // A capacity of 0 leaves the described descriptor as it was.
  exact_body none(body_bytes{}.u16(0).bytes);
  le_reader in0 = none.reader();
  ASSERT_EQ(decode_descriptor(in0, d), 0);
  EXPECT_EQ(v[0].width, 11);
}

TEST_P(SvdaWire, DecodeDescriptorRefusals) {
  const std::vector<uint8_t> good = body_bytes{}.u16(4).u16(2)
      .u16(SVDA_MESSAGE).u16(9).u16(0).u16(0).u16(SVDA_DIGITAL).u16(2).u16(0).u16(0).bytes;
  // Every body cut short of its end is refused, and nothing is read past the cut.
  for (size_t n = 0; n < good.size(); ++n) {
    exact_body body(good, n);
    le_reader in = body.reader();
    SVDA* d = nullptr;
    EXPECT_EQ(decode_descriptor(in, d), SVDA_WIRE_BAD) << n << " bytes";
    EXPECT_EQ(d, nullptr);
  }
  // A text column of width 0 has no room for its NUL.
  {
    exact_body body(body_bytes{}.u16(1).u16(1).u16(SVDA_MESSAGE).u16(0).u16(0).u16(0).bytes);
    le_reader in = body.reader();
    SVDA* d = nullptr;
    EXPECT_EQ(decode_descriptor(in, d), SVDA_WIRE_BAD);
    EXPECT_EQ(d, nullptr);
  }
  // More columns than the described descriptor has, and a described one that has buffers.
  {
    svda_ptr described = make_descriptor(layout(), {{SVDA_DIGITAL, 2, 0, 0, 0, "A"}}, 0);
    exact_body body(good);
    le_reader in = body.reader();
    SVDA* d = described.get();
    EXPECT_EQ(decode_descriptor(in, d), SVDA_WIRE_BAD);
    EXPECT_EQ(described->var[0].width, 2);
  }
  {
    svda_ptr described = make_descriptor(layout(), {{SVDA_DIGITAL, 2, 0, 0, 0, "A"}, {SVDA_DIGITAL, 2, 0, 0, 0, "B"}}, 3);
    exact_body body(good);
    le_reader in = body.reader();
    SVDA* d = described.get();
    EXPECT_EQ(decode_descriptor(in, d), SVDA_WIRE_BAD) << "widths must not change under existing buffers";
  }
}

TEST_P(SvdaWire, DecodeDescriptorOutOfMemory) {
  exact_body body(body_bytes{}.u16(4).u16(1).u16(SVDA_DIGITAL).u16(2).u16(0).u16(0).bytes);
  le_reader in = body.reader();
  SVDA* d = nullptr;
  zalloc_fail_after(0);
  EXPECT_EQ(decode_descriptor(in, d), SVDA_WIRE_NOMEM);
  zalloc_fail_after(-1);
  EXPECT_EQ(d, nullptr);
  // A body shorter than the columns it announces is a bad body, whatever memory is left.
  exact_body short_body(body_bytes{}.u16(4).u16(32767).u16(SVDA_DIGITAL).u16(2).u16(0).u16(0).bytes);
  le_reader short_in = short_body.reader();
  zalloc_fail_after(0);
  EXPECT_EQ(decode_descriptor(short_in, d), SVDA_WIRE_BAD);
  zalloc_fail_after(-1);
  EXPECT_EQ(d, nullptr);
}

// --- Reply descriptors ---------------------------------------------------------------------

TEST_P(SvdaWire, EncodeReplyDescriptorByteExact) {
  svda_ptr d = make_descriptor(layout(),
                               {{SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 20, SVDA_DIR_OUTPUT, "NAME"},
                                {SVDA_FLOAT, 8, 0x1133, 8, SVDA_DIR_OUTPUT, "V"}},
                               0);
  const std::vector<uint8_t> expected = {
      0x02, 0x00,                                                                 // columns
      0x03, 0x00, 0x15, 0x00, 0x32, 0x00, 0x14, 0x00, 'N', 'A', 'M', 'E', 0x00,  // text 21, class 50, length 20
      0x02, 0x00, 0x08, 0x00, 0x33, 0x11, 0x08, 0x00, 'V', 0x00,                 // float, class word as held
  };
  std::vector<uint8_t> buf(descriptor_encoded_size(d.get()));
  EXPECT_EQ(buf.size(), 2u + (4 + 9) + (1 + 9));
  wire_writer out(buf.data(), buf.size());
  ASSERT_TRUE(encode_descriptor(d.get(), out));
  EXPECT_EQ(written(buf, out), expected);

  // Of no descriptor just a zero count; and a buffer one byte short is refused.
  std::vector<uint8_t> none(2);
  wire_writer out0(none.data(), none.size());
  ASSERT_TRUE(encode_descriptor(nullptr, out0));
  EXPECT_EQ(written(none, out0), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(descriptor_encoded_size(nullptr), 2u);
  wire_writer short_out(buf.data(), buf.size() - 1);
  EXPECT_FALSE(encode_descriptor(d.get(), short_out));
}

TEST_P(SvdaWire, ColumnNamesCutToTheLayout) {
  const std::string long_name = "A_COLUMN_NAME_OF_FORTY_CHARACTERS_LONG__";
  svda_ptr d = make_descriptor(layout(), {{SVDA_DIGITAL, 2, 0, 0, 0, ""}, {SVDA_DIGITAL, 2, 0, 0, 0, ""}}, 0);
  const std::vector<uint8_t> names = body_bytes{}.text(long_name).text("B").u16(7).bytes;
  exact_body body(names);
  le_reader in = body.reader();
  ASSERT_EQ(decode_column_names(d.get(), in), 0);
  EXPECT_EQ(std::string(d->var[0].name), long_name.substr(0, layout().name_max));
  EXPECT_STREQ(d->var[1].name, "B");
  EXPECT_EQ(in.left(), 2u) << "the cursor moves past each whole name";

  exact_body cut(names, long_name.size() + 2);  // the second name lacks its NUL
  le_reader in2 = cut.reader();
  EXPECT_EQ(decode_column_names(d.get(), in2), SVDA_WIRE_BAD);
}

// --- Rows ----------------------------------------------------------------------------------

// digital, float, text of width 6, long analog, and an input-only parameter.
svda_ptr row_descriptor(const sv_layout& layout, int32_t rows) {
  return make_descriptor(layout,
                         {{SVDA_DIGITAL, 2, SVDA_CLASS_NUMBER, 5, SVDA_DIR_OUTPUT, "D"},
                          {SVDA_FLOAT, 8, SVDA_CLASS_NUMBER, 15, SVDA_DIR_OUTPUT, "F"},
                          {SVDA_MESSAGE, 6, SVDA_CLASS_CHARACTER, 5, SVDA_DIR_OUTPUT, "T"},
                          {SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, 10, SVDA_DIR_OUTPUT, "L"},
                          {SVDA_DIGITAL, 2, SVDA_CLASS_NUMBER, 5, SVDA_DIR_INPUT, "P"}},
                         rows);
}

void put(SVDA* d, int c, int r, const void* value, size_t n) { std::memcpy(d->var[c].data + r * d->var[c].width, value, n); }

TEST_P(SvdaWire, EncodeRowsByteExact) {
  svda_ptr d = row_descriptor(layout(), 3);
  SVDA* p = d.get();
  // Row 0: every value present.
  const int16_t d0 = 0x0102;
  const double f0 = 1.5;
  const int32_t l0 = -2;
  put(p, 0, 0, &d0, 2);
  put(p, 1, 0, &f0, 8);
  put(p, 2, 0, "abc", 4);
  put(p, 3, 0, &l0, 4);
  // Row 1: NULL digital, cut text, a numeric column with a positive indicator (sent as 1), and a
  // text buffer without NUL (cut at width - 1).
  svda_ind_set(p, p->var[0], 1, -1);
  put(p, 1, 1, &f0, 8);
  svda_ind_set(p, p->var[1], 1, 9);
  put(p, 2, 1, "vwxyzQ", 6);
  svda_ind_set(p, p->var[2], 1, 12);
  put(p, 3, 1, &l0, 4);
  // Row 2: NULL text and long analog.
  put(p, 0, 2, &d0, 2);
  put(p, 1, 2, &f0, 8);
  svda_ind_set(p, p->var[2], 2, -1);
  svda_ind_set(p, p->var[3], 2, -1);

  const std::vector<uint8_t> expected = body_bytes{}
      .raw({1, 1, 1, 1, 3}).raw({0x02, 0x01}).f64(f0).text("abc").u32(uint32_t(l0))
      .raw({0, 1, 2, 1, 3}).f64(f0).text("vwxyz").u32(uint32_t(l0))
      .raw({1, 1, 0, 0, 3}).raw({0x02, 0x01}).f64(f0)
      .bytes;
  ASSERT_EQ(rows_encoded_size(p, 3), 3u * (2 + 8 + 6 + 4 + 2 + 5));
  std::vector<uint8_t> buf(rows_encoded_size(p, 3));
  wire_writer out(buf.data(), buf.size());
  ASSERT_TRUE(encode_rows(out, p, 3));
  EXPECT_EQ(written(buf, out), expected);

  // A text that fills its whole width with no NUL never takes more than the width, so the
  // rows always fit the estimate: a full row of full values fits it exactly.
  svda_ptr full = make_descriptor(layout(), {{SVDA_MESSAGE, 4, 0, 3, 0, "T"}, {SVDA_ANALOG, 2, 0, 0, 0, "A"}}, 1);
  put(full.get(), 0, 0, "ZZZZ", 4);
  std::vector<uint8_t> tight(rows_encoded_size(full.get(), 1));
  wire_writer tout(tight.data(), tight.size());
  ASSERT_TRUE(encode_rows(tout, full.get(), 1));
  EXPECT_LE(static_cast<size_t>(tout.pos - tight.data()), tight.size());
  EXPECT_EQ(written(tight, tout), (body_bytes{}.raw({1, 1}).text("ZZZ").u16(0).bytes));

  // More rows than the capacity, and too small a buffer, are refused.
  wire_writer over(buf.data(), buf.size());
  EXPECT_FALSE(encode_rows(over, p, 4));
  wire_writer small(buf.data(), 10);
  EXPECT_FALSE(encode_rows(small, p, 1));
}

TEST_P(SvdaWire, DecodeRows) {
  svda_ptr d = make_descriptor(layout(),
                               {{SVDA_MESSAGE, 5, SVDA_CLASS_CHARACTER, 4, SVDA_DIR_INPUT, "T"},
                                {SVDA_ANALOG, 2, SVDA_CLASS_NUMBER, 5, SVDA_DIR_INPUT, "A"},
                                {SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER, 10, SVDA_DIR_OUTPUT, "O"},
                                {SVDA_ANALOG, 2, SVDA_CLASS_NUMBER, 5, SVDA_DIR_INOUT, "N"}},
                               2);
  SVDA* p = d.get();
  std::memset(p->var[3].data, 0x55, 4);  // shows that a NULL clears the value
  // Row 0: a text longer than width - 1, then the analog still found after it; an output column
  // and a NULL.
  // Row 1: flags 2 and 3 (value follows, indicator the width); NULL output column.
  const std::vector<uint8_t> rows = body_bytes{}
      .raw({1, 1, 1, 0}).text("abcdefgh").u16(0x0A0B).u32(0x01020304)
      .raw({2, 3, 0, 1}).text("xy").u16(7).u16(9)
      .bytes;
  exact_body body(rows);
  le_reader in = body.reader();
  ASSERT_EQ(decode_row(p, in, 0), 0);
  ASSERT_EQ(decode_row(p, in, 1), 0);
  EXPECT_EQ(in.left(), 0u);

  EXPECT_EQ(std::memcmp(p->var[0].data, "abcd\0", 5), 0) << "cut to width - 1 with a NUL";
  EXPECT_EQ(ind(p, 0, 0), 0);
  int16_t a = 0;
  std::memcpy(&a, p->var[1].data, 2);
  EXPECT_EQ(a, 0x0A0B);
  EXPECT_EQ(ind(p, 2, 0), 0);
  EXPECT_EQ(ind(p, 3, 0), -1);
  EXPECT_EQ(std::memcmp(p->var[3].data, "\0\0", 2), 0) << "a NULL leaves width zero bytes";

  EXPECT_EQ(std::memcmp(p->var[0].data + 5, "xy\0\0\0", 5), 0);
  EXPECT_EQ(ind(p, 0, 1), 5) << "flag 2: the width";
  EXPECT_EQ(ind(p, 1, 1), 2) << "flag 3: the width";
  EXPECT_EQ(ind(p, 2, 1), 0) << "an output column gets 0 even for a NULL";
  EXPECT_EQ(std::memcmp(p->var[2].data + 4, "\0\0\0\0", 4), 0);
  EXPECT_EQ(ind(p, 3, 1), 0);
  std::memcpy(&a, p->var[3].data + 2, 2);
  EXPECT_EQ(a, 9);

  // Every cut of the body is refused without reading past it.
  for (size_t n = 0; n < rows.size(); ++n) {
    exact_body cut(rows, n);
    le_reader cin = cut.reader();
    int rc = decode_row(p, cin, 0);
    if (rc == 0) rc = decode_row(p, cin, 1);
    EXPECT_EQ(rc, SVDA_WIRE_BAD) << n << " bytes";
  }
  // A flag above 3, and a row outside the capacity.
  exact_body bad(body_bytes{}.raw({1, 4, 1, 1}).text("a").u16(1).u32(1).u16(1).bytes);
  le_reader bin = bad.reader();
  EXPECT_EQ(decode_row(p, bin, 0), SVDA_WIRE_BAD);
  exact_body ok(rows);
  le_reader oin = ok.reader();
  EXPECT_EQ(decode_row(p, oin, 2), SVDA_WIRE_BAD);
  EXPECT_EQ(decode_row(p, oin, -1), SVDA_WIRE_BAD);
}

}  // namespace
