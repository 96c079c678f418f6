// Data files made by the library, read back by the outside readers: the catalogue's and the serial
// table's layouts and a table of every field type, with deleted records, pack and create-over-existing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "platform/xbase/xbase.h"
#include "tests/platform/xbase/xbase_fixture.h"

namespace {

// Each test gets fresh library settings and its own scratch directory. Teardown shuts the library
// down and then swaps the error code back to 0, so a failure reported in one test is not seen by
// the next.
class DbfFileTest : public ::testing::Test {
 protected:
  void SetUp() override { settings = xb_library_settings(); }
  void TearDown() override {
    xbase_shutdown(&settings);
    xbase_error_code_swap(&settings, 0);
  }
  XbaseSettings settings;
  ScratchDir dir;
};

// Record width is 425: one deletion-flag byte plus 32+12+32+12+80+1+255 field places.
const std::vector<XbaseFieldDef> kSystemFields = {
    {"TNAME", 'C', 32, 0},    {"TFILE", 'C', 12, 0},    {"INAME", 'C', 32, 0},   {"IFILE", 'C', 12, 0},
    {"INDX_COL", 'C', 80, 0}, {"UNIQFLAG", 'L', 1, 0},  {"INDX_EXP", 'C', 255, 0},
};

// Record width is 119: 1 + 32 + 64 + 11 + 11.
const std::vector<XbaseFieldDef> kSerialFields = {
    {"TABLE_REF", 'C', 32, 0}, {"KEY_REF", 'C', 64, 0}, {"CUR_VAL", 'N', 11, 0}, {"INCREMENT", 'N', 11, 0}};

// Record width is 47 (1 + 10 + 6 + 9 + 12 + 8 + 1), which the final file-size check relies on.
const std::vector<XbaseFieldDef> kEveryType = {
    {"NAME", 'C', 10, 0}, {"QTY", 'N', 6, 0}, {"PRICE", 'N', 9, 2}, {"RATE", 'F', 12, 4},
    {"BORN", 'D', 8, 0},  {"OK", 'L', 1, 0}};

// A failed ASSERT here returns from this helper only, so the calling test goes on and still
// appends the row.
void set(XbaseData* d, const char* field, const char* text) {
  XbaseField* f = xbase_field(d, field);
  ASSERT_NE(f, nullptr) << field;
  xbase_assign(f, text);
}

TEST_F(DbfFileTest, CatalogueAndSerialLayoutsReadBackByOutsideReaders) {
  std::string sys = dir.path("sys_file.cdb");
  XbaseData* d = xbase_create(&settings, sys.c_str(), kSystemFields);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(xbase_record_width(d), 425);
  xbase_blank(d);
  set(d, "TNAME", "SYSTEM_TABLE");
  set(d, "TFILE", "sys_file.cdb");
  xbase_assign_char(xbase_field(d, "UNIQFLAG"), 'F');
  ASSERT_EQ(xbase_append(d), 0);
  set(d, "INAME", "SYSTEM_TABLE_INDEX");
  set(d, "IFILE", "SYSTEM_TAB");
  set(d, "INDX_COL", "TNAME");
  set(d, "INDX_EXP", "TNAME");
  ASSERT_EQ(xbase_append(d), 0);
  ASSERT_EQ(xbase_close(d), 0);

  std::string expected =
      "F TNAME:C:32:0;TFILE:C:12:0;INAME:C:32:0;IFILE:C:12:0;INDX_COL:C:80:0;UNIQFLAG:L:1:0;INDX_EXP:C:255:0\n"
      "L 'SYSTEM_TABLE';'sys_file.cdb';'';'';'';False;''\n"
      "L 'SYSTEM_TABLE';'sys_file.cdb';'SYSTEM_TABLE_INDEX';'SYSTEM_TAB';'TNAME';False;'TNAME'\n";
  // The expected text starts with a field line, then one line per record with L before it. The
  // UNIQFLAG 'F' reads as False, and the first record's untouched fields read as empty strings.
  EXPECT_EQ(dbfread_dump(sys), expected);
  // The other reader joins fields with colons and writes the logical field as 0.
  EXPECT_EQ(dbf_dump(sys),
            "SYSTEM_TABLE:sys_file.cdb::::0:\n"
            "SYSTEM_TABLE:sys_file.cdb:SYSTEM_TABLE_INDEX:SYSTEM_TAB:TNAME:0:TNAME\n");

  std::string serial = dir.path("serial.cdb");
  d = xbase_create(&settings, serial.c_str(), kSerialFields);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(xbase_record_width(d), 119);
  // A blank record is appended first, then filled in the buffer and stored over record 1 by the
  // write.
  ASSERT_EQ(xbase_append_blank(d), 0);
  set(d, "TABLE_REF", "ORDERS");
  set(d, "KEY_REF", "ORDER_NO");
  xbase_assign_long(xbase_field(d, "CUR_VAL"), 1000);
  xbase_assign_int(xbase_field(d, "INCREMENT"), 5);
  ASSERT_EQ(xbase_write(d, 1), 0);
  ASSERT_EQ(xbase_close(d), 0);
  EXPECT_EQ(dbfread_dump(serial),
            "F TABLE_REF:C:32:0;KEY_REF:C:64:0;CUR_VAL:N:11:0;INCREMENT:N:11:0\n"
            "L 'ORDERS';'ORDER_NO';1000;5\n");
  EXPECT_EQ(dbf_dump(serial), "ORDERS:ORDER_NO:1000:5\n");
}

TEST_F(DbfFileTest, EveryFieldTypeWithDeletedRecordsAndPack) {
  std::string path = dir.path("every.dbf");
  XbaseData* d = xbase_create(&settings, path.c_str(), kEveryType);
  ASSERT_NE(d, nullptr);
  struct Row {
    const char *name, *qty, *price, *rate, *born, *ok;
  };
  const Row rows[] = {
      {"apple", "12", "3.5", "0.125", "19991231", "T"},
      {"pear", "-7", "-0.994", "12345.67891", "20000229", "F"},
      {"", "", "", "", "", ""},
      {"plum", "999999", "123456.789", "-1.5", "19700101", "Y"},
  };
  for (const Row& r : rows) {
    xbase_blank(d);
    set(d, "NAME", r.name);
    set(d, "QTY", r.qty);
    set(d, "PRICE", r.price);
    set(d, "RATE", r.rate);
    set(d, "BORN", r.born);
    set(d, "OK", r.ok);
    ASSERT_EQ(xbase_append(d), 0);
  }
  // Record 2 (pear) is marked deleted and written. The count stays 4 because deleted records still
  // occupy the file until pack.
  ASSERT_EQ(xbase_go(d, 2), 0);
  xbase_delete(d);
  ASSERT_EQ(xbase_write(d, 2), 0);
  ASSERT_EQ(xbase_unlock(d), 0);
  EXPECT_EQ(xbase_record_count(d), 4);

  const std::string fields = "F NAME:C:10:0;QTY:N:6:0;PRICE:N:9:2;RATE:F:12:4;BORN:D:8:0;OK:L:1:0\n";
  const std::string apple = "L 'apple';12;3.5;0.125;datetime.date(1999, 12, 31);True\n";
  const std::string blank = "L '';None;None;None;None;None\n";
  const std::string plum = "L 'plum';999999;123456.79;-1.5;datetime.date(1970, 1, 1);True\n";
  // Stored values follow the field layouts: -0.994 becomes -0.99 in the N 9,2 field, and
  // 12345.67891 becomes 12345.6789 with four decimals. The Y in OK reads True, and the blank row
  // reads None for each non-character field. The deleted pear is marked D and listed after the
  // live records.
  EXPECT_EQ(dbfread_dump(path),
            fields + apple + blank + plum + "D 'pear';-7;-0.99;12345.6789;datetime.date(2000, 2, 29);False\n");
  // This reader leaves out the deleted record and shows the blank row as empty fields.
  EXPECT_EQ(dbf_dump(path),
            "apple:12:3.5:0.125:19991231:1\n"
            ":::::\n"
            "plum:999999:123456.79:-1.5:19700101:1\n");

  // Pack drops the deleted record, so plum moves from record 4 to record 3, and the count becomes
  // 3.
  ASSERT_EQ(xbase_pack(d), 0);
  EXPECT_EQ(xbase_record_count(d), 3);
  ASSERT_EQ(xbase_unlock(d), 0);
  EXPECT_EQ(dbfread_dump(path), fields + apple + blank + plum);
  ASSERT_EQ(xbase_go(d, 3), 0);
  // Character fields read back padded with blanks to their full 10 places.
  EXPECT_EQ(xbase_field_text(xbase_field(d, "NAME")), "plum      ");
  ASSERT_EQ(xbase_close(d), 0);
  // Exactly header, three records and the end mark.
  EXPECT_EQ(read_file_bytes(path).size(), std::size_t(32 + 32 * 6 + 1 + 3 * 47 + 1));
}

TEST_F(DbfFileTest, CreateOverAnExistingFileFailsAndLeavesItUnchanged) {
  std::string path = dir.path("t.dbf");
  XbaseData* d = xbase_create(&settings, path.c_str(), kEveryType);
  ASSERT_NE(d, nullptr);
  xbase_blank(d);
  set(d, "NAME", "keep");
  ASSERT_EQ(xbase_append(d), 0);
  ASSERT_EQ(xbase_close(d), 0);
  std::string before = read_file_bytes(path);

  StderrCapture err;
  // Creating with another layout over the existing file must fail with E4CREATE. The error is
  // reported through the error text and code without writing to stderr, and the file bytes stay as
  // they were.
  EXPECT_EQ(xbase_create(&settings, path.c_str(), kSerialFields), nullptr);
  EXPECT_EQ(last_xbase_error_code, E4CREATE);
  EXPECT_EQ(last_xbase_error_text.rfind("E4CREATE", 0), 0u) << last_xbase_error_text;
  EXPECT_EQ(err.text(), "");  // reported, never printed
  xbase_error_code_swap(&settings, 0);
  EXPECT_EQ(read_file_bytes(path), before);
}

TEST_F(DbfFileTest, DamagedFilesOpenAsFarAsTheyHoldRecordsOrAreRefused) {
  std::string path = dir.path("cut.dbf");
  XbaseData* d = xbase_create(&settings, path.c_str(), {{"NAME", 'C', 4, 0}});
  ASSERT_NE(d, nullptr);
  for (const char* name : {"a", "b", "c"}) {
    xbase_blank(d);
    xbase_assign(xbase_field(d, "NAME"), name);
    ASSERT_EQ(xbase_append(d), 0);
  }
  ASSERT_EQ(xbase_close(d), 0);
  // Cut in the middle of the third record: the header still counts three.
  ASSERT_EQ(truncate(path.c_str(), 32 + 32 + 1 + 2 * 5 + 3), 0);
  d = xbase_open(&settings, path.c_str());
  ASSERT_NE(d, nullptr);
  // The count is taken from the whole records the file holds, not from the header's 3, so record 3
  // is out of range.
  EXPECT_EQ(xbase_record_count(d), 2);
  EXPECT_EQ(xbase_go(d, 3), XBASE_ENTRY);
  ASSERT_EQ(xbase_close(d), 0);

  StderrCapture err;
  std::string junk = dir.path("junk.dbf");
  FILE* f = fopen(junk.c_str(), "wb");
  fputs("this is not a table at all, not at all, really not", f);
  fclose(f);
  EXPECT_EQ(xbase_open(&settings, junk.c_str()), nullptr);
  // The swap returns the code left by the refused open while clearing it for teardown.
  EXPECT_EQ(xbase_error_code_swap(&settings, 0), E4DATA);
}

}  // namespace
