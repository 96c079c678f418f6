// CT archive reader: every result code from built (and deliberately damaged) archives, both
// archive versions, table finds and the update form.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/byte_order.h"
#include "lib/ct_archive.h"
#include "tests/lib/ct_fixture.h"

namespace {

// Three tables: two of type 1 and one of type 0, the last one without data.
std::vector<ct_table_image> sample_tables() {
  // The four images take index positions 0 to 3 in push order (MAILBOX, ABCDEFGHIJ, SECOND,
  // NODATA), and the tests below select them by these numbers.
  std::vector<ct_table_image> t;
  // One 16-bit header value, a record size of 4 and two 32-bit records, so record 1 reads back as
  // 0x00060001.
  t.push_back(ct_table(1, "MAILBOX", le16({0}), 4, le32({0x00050001, 0x00060001})));
  // A ten-character name, a 6-byte header holding 7, 8 and 9, and three 2-byte records holding 11,
  // 12 and 13.
  t.push_back(ct_table(0, "ABCDEFGHIJ", le16({7, 8, 9}), 2, le16({11, 12, 13})));
  t.push_back(ct_table(1, "SECOND", {}, 4, le32({42})));
  // The header and record bytes given here are never seen: with no_data set the reader shows this
  // table at offset 0, and its header and record reads give CT_E_NO_TABLE.
  ct_table_image empty = ct_table(2, "NODATA", le16({1}), 4, le32({1}));
  empty.no_data = true;
  t.push_back(empty);
  return t;
}

// Each test gets its own scratch directory; h stays unopened until a test opens it, which is what
// the CT_E_NOT_OPEN checks in TableAndRecordCodes rely on.
struct ArchiveTest : ::testing::Test {
  ct_scratch scratch;
  ct_handle h;
};

TEST_F(ArchiveTest, ReadsTablesHeadersAndRecords) {
  scratch.write_archive("a.ct", sample_tables());
  ASSERT_EQ(ct_open(&h, scratch.dir().c_str(), "a.ct"), CT_OK);
  EXPECT_EQ(h.magic, ct_magic);
  // 0x300 is the version write_archive uses when none is given.
  EXPECT_EQ(h.version, 0x300);
  ASSERT_EQ(h.table_count, 4u);

  ASSERT_EQ(ct_select(&h, 1), CT_OK);
  EXPECT_EQ(h.table.type, 0);
  EXPECT_EQ(ct_entry_name(h.table), "ABCDEFGHIJ");
  // Three 16-bit values make 6 header bytes, so the third value, 9, sits at byte offset 4.
  EXPECT_EQ(h.table.header_length, 6u);
  EXPECT_EQ(h.table.record_size, 2u);
  EXPECT_EQ(h.table.record_count, 3u);
  uint8_t header[6];
  ASSERT_EQ(ct_read_header(&h, header), CT_OK);
  EXPECT_EQ(le_get_u16(header + 4), 9);
  uint8_t records[4];
  // Starting at record 1 and reading 2 records gives records 1 and 2, that is 12 and 13.
  ASSERT_EQ(ct_read_records(&h, records, 1, 2), CT_OK);
  EXPECT_EQ(le_get_u16(records), 12);
  EXPECT_EQ(le_get_u16(records + 2), 13);

  ASSERT_EQ(ct_select(&h, 2), CT_OK);
  EXPECT_EQ(ct_read_header(&h, {}), CT_OK);  // header length 0 reads nothing
  uint8_t one[4];
  ASSERT_EQ(ct_read_record(&h, one, 0), CT_OK);
  EXPECT_EQ(le_get_u32(one), 42u);
  EXPECT_EQ(ct_close(&h), CT_OK);
  // Closing also clears the file pointer, which is how the other tests tell whether a handle is
  // open.
  EXPECT_EQ(h.file, nullptr);
}

TEST_F(ArchiveTest, BothVersionsReadTheSame) {
  for (uint16_t version : {0x200, 0x201, 0x300}) {
    SCOPED_TRACE(version);
    // Each round overwrites v.ct, so the size check after the loop sees the 0x300 file.
    scratch.write_archive("v.ct", sample_tables(), version);
    ct_handle v;
    ASSERT_EQ(ct_open(&v, scratch.dir().c_str(), "v.ct"), CT_OK);
    EXPECT_EQ(v.version, version);
    ASSERT_EQ(v.table_count, 4u);
    ASSERT_EQ(ct_select(&v, 0), CT_OK);
    EXPECT_EQ(ct_entry_name(v.table), "MAILBOX");
    EXPECT_EQ(v.table.record_count, 2u);
    uint8_t rec[4];
    ASSERT_EQ(ct_read_record(&v, rec, 1), CT_OK);
    EXPECT_EQ(le_get_u32(rec), 0x00060001u);
    EXPECT_EQ(ct_close(&v), CT_OK);
  }
  // 8-byte file header plus four 28-byte index entries, then the data: MAILBOX 2 + 8, ABCDEFGHIJ 6
  // + 6, SECOND 0 + 4, and NODATA adds nothing, 146 bytes in all.
  EXPECT_EQ(scratch.read("v.ct").size(), 8 + 4 * 28 + 2 + 8 + 6 + 6 + 4u);
}

TEST_F(ArchiveTest, FindsTablesByNameAndType) {
  scratch.write_archive("a.ct", sample_tables());
  // A null directory makes the name argument the whole path.
  ASSERT_EQ(ct_open(&h, nullptr, scratch.path("a.ct").c_str()), CT_OK);
  // other has low 16 bits of 1, the same as MAILBOX's type, so a find that cut the type down to 16
  // bits would wrongly match it.
  const uint32_t mailbox = 1, other = 0x10001;
  // A null name or type leaves that condition out; with both null the find succeeds on nothing.
  struct {
    const char* name;
    const uint32_t* type;
    uint32_t n;
    int rc;
    const char* found;
  } cases[] = {
      {"SECOND", nullptr, 1, CT_OK, "SECOND"},
      {"ABCDEFGHIJKLM", nullptr, 1, CT_OK, "ABCDEFGHIJ"},  // the first 10 characters count
      {"ABCDEFGHI", nullptr, 1, CT_E_NO_TABLE, nullptr},
      {"second", nullptr, 1, CT_E_NO_TABLE, nullptr},
      {nullptr, &mailbox, 0, CT_OK, "MAILBOX"},
      {nullptr, &mailbox, 2, CT_OK, "SECOND"},
      {nullptr, &mailbox, 3, CT_E_NO_TABLE, nullptr},
      {"SECOND", &mailbox, 1, CT_OK, "SECOND"},
      {nullptr, &other, 1, CT_E_NO_TABLE, nullptr},  // 16-bit types never equal it
      {nullptr, nullptr, 1, CT_E_NO_TABLE, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(no name)");
    // Reselecting table 1 before every case gives the "keeps the previous selection" check a known
    // name to fall back to.
    ASSERT_EQ(ct_select(&h, 1), CT_OK);
    EXPECT_EQ(ct_find_table_typed(&h, c.name, c.type, c.n), c.rc);
    // A failed find keeps the previous selection.
    EXPECT_EQ(ct_entry_name(h.table), c.found ? c.found : "ABCDEFGHIJ");
  }
  // The untyped find still finds a table whose data is absent, and selects it with its type 2.
  EXPECT_EQ(ct_find_table(&h, "NODATA"), CT_OK);
  EXPECT_EQ(h.table.type, 2);
}

TEST_F(ArchiveTest, OpenCodesForDamagedFiles) {
  std::vector<uint8_t> good;
  // ct_encode_archive reports failure as a non-empty error text; empty means the bytes are good.
  ASSERT_EQ(ct_encode_archive(sample_tables(), 0x300, good), "");
  // Copies the good image and overwrites bytes starting at the given offset; magic is at 0 and the
  // little-endian version at 2.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
    return b;
  };
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int rc;
  } cases[] = {
      {"bad magic", patched(0, {'X', 'T'}), CT_E_MAGIC},
      {"version 0x1FF", patched(2, le16({0x1FF})), CT_E_VERSION},
      {"version 0x301", patched(2, le16({0x301})), CT_E_VERSION},
      {"empty file", {}, CT_E_READ},
      {"three bytes", {0x43, 0x54, 0x00}, CT_E_READ},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 6), CT_E_READ},
      {"old header short", {0x43, 0x54, 0x00, 0x02, 0x01}, CT_E_READ},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8), CT_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch.write("d.ct", c.bytes);
    ct_handle d;
    EXPECT_EQ(ct_open(&d, scratch.dir().c_str(), "d.ct"), c.rc);
    // A handle has a file only after a successful open, so every failure here leaves nothing open.
    EXPECT_EQ(d.file != nullptr, c.rc == CT_OK);
  }
  // Both a missing file and an over-long 130-character name come back as CT_E_OPEN.
  EXPECT_EQ(ct_open(&h, scratch.dir().c_str(), "missing.ct"), CT_E_OPEN);
  EXPECT_EQ(ct_open(&h, scratch.dir().c_str(), std::string(130, 'x').c_str()), CT_E_OPEN);
  // A null handle or a null name is CT_E_ARG, even before any directory is looked at.
  EXPECT_EQ(ct_open(nullptr, nullptr, "a.ct"), CT_E_ARG);
  EXPECT_EQ(ct_open(&h, nullptr, nullptr), CT_E_ARG);
}

TEST_F(ArchiveTest, TableAndRecordCodes) {
  scratch.write_archive("a.ct", sample_tables());
  uint8_t buf[64];
  // h was never opened, so select, read and close all refuse with CT_E_NOT_OPEN.
  EXPECT_EQ(ct_select(&h, 0), CT_E_NOT_OPEN);
  EXPECT_EQ(ct_read_header(&h, buf), CT_E_NOT_OPEN);
  EXPECT_EQ(ct_close(&h), CT_E_NOT_OPEN);
  EXPECT_EQ(ct_select(nullptr, 0), CT_E_ARG);

  ASSERT_EQ(ct_open(&h, scratch.dir().c_str(), "a.ct"), CT_OK);
  EXPECT_EQ(ct_read_header(&h, buf), CT_E_NO_TABLE);  // nothing selected yet
  EXPECT_EQ(ct_read_record(&h, buf, 0), CT_E_NO_TABLE);
  // Four tables means indexes 0 to 3; 4 and the largest 32-bit value both fall outside.
  EXPECT_EQ(ct_select(&h, 4), CT_E_NO_TABLE);
  EXPECT_EQ(ct_select(&h, 0xFFFFFFFF), CT_E_NO_TABLE);

  ASSERT_EQ(ct_select(&h, 3), CT_OK);  // offset 0: no data
  EXPECT_EQ(ct_read_header(&h, buf), CT_E_NO_TABLE);
  EXPECT_EQ(ct_read_record(&h, buf, 0), CT_E_NO_TABLE);

  ASSERT_EQ(ct_select(&h, 0), CT_OK);
  // MAILBOX holds 2 records: index 2 is past the end, and records 1 and 2 need one more than there
  // is.
  EXPECT_EQ(ct_read_record(&h, buf, 2), CT_E_RANGE);
  EXPECT_EQ(ct_read_records(&h, buf, 1, 2), CT_E_RANGE);
  EXPECT_EQ(ct_read_records(&h, buf, 0xFFFFFFFF, 2), CT_E_RANGE);  // would wrap in 32 bits
  // A count of 0 reads nothing and succeeds.
  EXPECT_EQ(ct_read_records(&h, buf, 0, 0), CT_OK);
  // Two 4-byte records need 8 bytes; a 7-byte buffer, or a 1-byte buffer for the 2-byte header, is
  // CT_E_ARG.
  EXPECT_EQ(ct_read_records(&h, std::span<uint8_t>(buf, 7), 0, 2), CT_E_ARG);
  EXPECT_EQ(ct_read_header(&h, std::span<uint8_t>(buf, 1)), CT_E_ARG);
  EXPECT_EQ(ct_read_records(&h, std::span<uint8_t>(buf, 8), 0, 2), CT_OK);
  EXPECT_EQ(ct_close(&h), CT_OK);
}

TEST_F(ArchiveTest, TruncatedTablesGiveReadFailures) {
  std::vector<uint8_t> good;
  ASSERT_EQ(ct_encode_archive(sample_tables(), 0x300, good), "");
  // Cut inside the third index entry: tables 0 and 1 select, 2 does not.
  scratch.write("t.ct", std::vector<uint8_t>(good.begin(), good.begin() + 8 + 28 * 2 + 10));
  // The 74-byte file keeps its 8-byte header intact, so the open succeeds; index entries are read
  // only on select.
  ASSERT_EQ(ct_open(&h, scratch.dir().c_str(), "t.ct"), CT_OK);
  EXPECT_EQ(ct_select(&h, 1), CT_OK);
  EXPECT_EQ(ct_select(&h, 2), CT_E_READ);
  // NODATA's entry, index 3, lies past the cut, and the find reports the read failure rather than
  // CT_E_NO_TABLE.
  EXPECT_EQ(ct_find_table(&h, "NODATA"), CT_E_READ);
  uint8_t buf[16];
  // MAILBOX's entry is whole, but its data starts after the 120-byte index, beyond the 74 bytes
  // kept.
  EXPECT_EQ(ct_select(&h, 0), CT_OK);
  EXPECT_EQ(ct_read_header(&h, buf), CT_E_READ);  // data lies past the end
  EXPECT_EQ(ct_read_record(&h, buf, 0), CT_E_READ);
  // Closed before h is opened again on the next file.
  ct_close(&h);

  // A table count far beyond the file and records claimed beyond it read as short, not more.
  std::vector<uint8_t> big = good;
  // The table count field occupies bytes 4 to 7 of the file header.
  le_set_u32(big.data() + 4, 0xFFFFFFFF);
  // Entry 0 starts at byte 8 and its record count field is 24 bytes into the entry.
  le_set_u32(big.data() + 8 + 24, 0x7FFFFFFF);  // MAILBOX record count
  scratch.write("b.ct", big);
  ASSERT_EQ(ct_open(&h, scratch.dir().c_str(), "b.ct"), CT_OK);
  // Index 1000 is below the claimed count, but its entry would start at 8 + 28 × 1000, far past
  // the 146-byte file.
  EXPECT_EQ(ct_select(&h, 1000), CT_E_READ);
  // 8 + 28 × 0x7FFFFFF0 is 60,129,541,704 bytes, a position the seek cannot reach.
  EXPECT_EQ(ct_select(&h, 0x7FFFFFF0), CT_E_SEEK);  // its entry lies beyond what a position holds
  ASSERT_EQ(ct_select(&h, 0), CT_OK);
  // 0x7FFFFFFE is below the patched count, so the range check passes and the read fails at the
  // file's end instead.
  EXPECT_EQ(ct_read_record(&h, buf, 0x7FFFFFFE), CT_E_READ);
  EXPECT_EQ(ct_find_table(&h, "ABSENT"), CT_E_READ);
}

TEST_F(ArchiveTest, PathHookSeesTheFullPath) {
  static std::string seen;
  // seen is static because a lambda with no captures converts to the plain function pointer the
  // hook takes.
  auto hook = [](const char* full) { seen = full; };
  scratch.write_archive("sub/a.ct", sample_tables());
  // Setting a hook returns the one it replaces; none is set at the start.
  EXPECT_EQ(ct_set_path_hook(hook), nullptr);
  ASSERT_EQ(ct_open(&h, scratch.dir().c_str(), "sub/a.ct"), CT_OK);
  EXPECT_EQ(seen, scratch.path("sub/a.ct"));
  // Clearing the hook hands back the one set above and leaves none behind for later tests.
  EXPECT_EQ(ct_set_path_hook(nullptr), hook);
}

TEST_F(ArchiveTest, UpdateWritesTheCanonicalLayout) {
  // Data written out of index order and with a gap; update and close rewrites it canonically.
  std::vector<ct_table_image> tables = sample_tables();
  std::vector<uint8_t> canonical;
  ASSERT_EQ(ct_encode_archive(tables, 0x300, canonical), "");
  // 8 + 28 × 4 = 120: data may start no earlier than byte 120.
  const size_t index_end = 8 + 28 * tables.size();
  std::vector<uint8_t> scrambled(canonical.begin(), canonical.begin() + static_cast<long>(index_end));
  std::vector<uint8_t> gap(5, 0xEE);
  scrambled.insert(scrambled.end(), gap.begin(), gap.end());
  // Table 2 first, then table 0, then table 1.
  auto data_of = [&](int i) {
    // Each 28-byte index entry keeps its data offset at +12, header length at +16, record size at
    // +20 and record count at +24.
    uint32_t off = le_get_u32(canonical.data() + 8 + 28 * i + 12);
    // Data length is header length plus record size times record count, e.g. table 0: 2 + 4 × 2 =
    // 10 bytes.
    uint32_t len = le_get_u32(canonical.data() + 8 + 28 * i + 16) +
                   le_get_u32(canonical.data() + 8 + 28 * i + 20) *
                       le_get_u32(canonical.data() + 8 + 28 * i + 24);
    return std::vector<uint8_t>(canonical.begin() + off, canonical.begin() + off + len);
  };
  // After the 120-byte index and 5 gap bytes, table 2 lands at 125 (4 bytes), table 0 at 129 (10
  // bytes) and table 1 at 139 (12 bytes); NODATA keeps offset 0.
  for (int i : {2, 0, 1}) {
    le_set_u32(scrambled.data() + 8 + 28 * i + 12, static_cast<uint32_t>(scrambled.size()));
    std::vector<uint8_t> d = data_of(i);
    scrambled.insert(scrambled.end(), d.begin(), d.end());
  }
  scratch.write("u.ct", scrambled);
  ASSERT_EQ(ct_open_update(&h, scratch.dir().c_str(), "u.ct"), CT_OK);
  EXPECT_EQ(h.table_count, 4u);
  ASSERT_EQ(ct_select(&h, 1), CT_OK);  // reads come from the copy
  uint8_t rec[2];
  ASSERT_EQ(ct_read_record(&h, rec, 2), CT_OK);
  EXPECT_EQ(le_get_u16(rec), 13);
  // Closing an update handle writes the canonical layout back: index order, no gap, and no .new
  // file left over.
  ASSERT_EQ(ct_close(&h), CT_OK);
  EXPECT_EQ(scratch.read("u.ct"), canonical);
  EXPECT_FALSE(std::filesystem::exists(scratch.path("u.ct.new")));

  scratch.write_archive("old.ct", tables, 0x200);
  // The update form refuses a version 0x200 archive that the plain open accepts.
  EXPECT_EQ(ct_open_update(&h, scratch.dir().c_str(), "old.ct"), CT_E_VERSION);
  EXPECT_EQ(ct_open_update(&h, scratch.dir().c_str(), "none.ct"), CT_E_OPEN);
  EXPECT_EQ(ct_open_update(&h, nullptr, nullptr), CT_E_ARG);
}

TEST_F(ArchiveTest, UpdateRefusesDataInsideTheIndex) {
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ct_encode_archive(sample_tables(), 0x300, bytes), "");
  // Offset 10 lies inside the header and index, bytes 0 to 119.
  le_set_u32(bytes.data() + 8 + 12, 10);  // table 0 "starts" inside the index
  scratch.write("x.ct", bytes);
  EXPECT_EQ(ct_open_update(&h, scratch.dir().c_str(), "x.ct"), CT_E_READ);
}

TEST_F(ArchiveTest, CreateWritesAnEmptyArchive) {
  // Creating touches no file yet: the archive bytes appear only when the handle is closed.
  ASSERT_EQ(ct_create(&h, scratch.dir().c_str(), "new.ct"), CT_OK);
  EXPECT_EQ(h.version, 0x300);
  EXPECT_EQ(h.table_count, 0u);
  EXPECT_EQ(ct_select(&h, 0), CT_E_NO_TABLE);
  ASSERT_EQ(ct_close(&h), CT_OK);
  // 8 bytes: magic, version 0x300 stored as 00 03, and a table count of 0.
  EXPECT_EQ(scratch.read("new.ct"), (std::vector<uint8_t>{0x43, 0x54, 0x00, 0x03, 0, 0, 0, 0}));

  // Write-back that cannot replace its target keeps what was there and leaves no stray file.
  std::filesystem::create_directories(scratch.path("dir.ct"));
  // The create succeeds even though a directory stands at the target, and the failure shows only
  // at close.
  ASSERT_EQ(ct_create(&h, scratch.dir().c_str(), "dir.ct"), CT_OK);
  EXPECT_EQ(ct_close(&h), CT_E_WRITE);
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path("dir.ct")));
  EXPECT_FALSE(std::filesystem::exists(scratch.path("dir.ct.new")));
  // A missing directory is likewise only noticed at close, as CT_E_OPEN.
  EXPECT_EQ(ct_create(&h, scratch.path("missing").c_str(), "x.ct"), CT_OK);
  EXPECT_EQ(ct_close(&h), CT_E_OPEN);
}

}  // namespace

namespace {

// Opens an archive and reads everything it claims to hold; every step must give a code.
void read_everything(const std::string& path) {
  // Every result a read-only open, select, read or find may give; a write code or anything else
  // fails the check.
  const int codes[] = {CT_OK, CT_E_OPEN, CT_E_SEEK, CT_E_READ, CT_E_MAGIC, CT_E_ARG,
                       CT_E_NO_TABLE, CT_E_RANGE, CT_E_VERSION};
  auto allowed = [&](int rc) { return std::find(std::begin(codes), std::end(codes), rc) != std::end(codes); };
  ct_handle h;
  int rc = ct_open(&h, nullptr, path.c_str());
  ASSERT_TRUE(allowed(rc)) << rc;
  // Nothing further can be read from a failed open.
  if (rc != CT_OK) return;
  std::vector<uint8_t> buf(4096);
  // The limits of 64 keep a damaged count of up to 0xFFFFFFFF from making the loops run for hours.
  for (uint32_t i = 0; i < h.table_count && i < 64; ++i) {
    // Tables that fail to select are passed over; the loop goes on to the next index.
    if (ct_select(&h, i) != CT_OK) continue;
    EXPECT_TRUE(allowed(ct_read_header(&h, buf)));
    for (uint32_t r = 0; r < h.table.record_count && r < 64; ++r) EXPECT_TRUE(allowed(ct_read_record(&h, buf, r)));
  }
  EXPECT_TRUE(allowed(ct_find_table(&h, "NOSUCH")));
  // Any handle that opened must close cleanly, whatever the reads returned.
  EXPECT_EQ(ct_close(&h), CT_OK);
}

TEST_F(ArchiveTest, DamagedBytesGiveCodesNeverMore) {
  for (uint16_t version : {0x200, 0x300}) {
    std::vector<uint8_t> good;
    ASSERT_EQ(ct_encode_archive(sample_tables(), version, good), "");
    // Every prefix length from 0 up to the whole file, both ends included.
    for (size_t cut = 0; cut <= good.size(); ++cut) {
      scratch.write("cut.ct", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)));
      read_everything(scratch.path("cut.ct"));
    }
    // A fixed seed makes every run damage the same bytes, so a failure repeats.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> bad = good;
      // Three bytes per round get new values; the high bits of each step pick both the position
      // and the byte.
      for (int k = 0; k < 3; ++k) bad[(next() >> 8) % bad.size()] = static_cast<uint8_t>(next() >> 16);
      scratch.write("bad.ct", bad);
      read_everything(scratch.path("bad.ct"));
    }
  }
}

}  // namespace
