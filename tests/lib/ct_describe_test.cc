// CT archive builder: descriptions of every known layout read back through the reader, the dump
// building the same bytes again, refused descriptions, several-archive trees and the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/byte_order.h"
#include "lib/ct_archive.h"
#include "lib/ct_global.h"
#include "tests/lib/ct_fixture.h"
#include "tools/ct_describe.h"

namespace {

using json = nlohmann::ordered_json;

// Parsed once and shared by the tests; it gives 14 tables, one per named layout plus a
// field-described, a hex and a no-data table, and tag names that records use in place of "a:b"
// references.
const json& task_description() {
  static const json d = json::parse(R"({
    "tags": {"MBX_A": "5:1", "DBTEXT": "3:4"},
    "tables": [
      {"layout": "alias", "name": "ALIAS", "header": {"instance": 0},
       "records": [{"name": "PLANT", "database": "/data/plant", "database_tag": "DBTEXT",
                    "control_tag": [1, 7], "status_tag": "1:8", "message_tag": null}]},
      {"layout": "mailbox", "name": "MAILBOX", "records": ["MBX_A", "5:2"]},
      {"layout": "alias_dsn", "name": "DSN", "records": [{"name": "D", "connection": "DSN=x"}]},
      {"layout": "alias_oci", "name": "OCI", "records": [{"name": "O", "connect": "db"}]},
      {"layout": "alias_tds", "name": "TDS", "records": [{"name": "T", "server": "srv"}]},
      {"layout": "schema", "name": "S1", "header": {"schema": "OPEREVENT", "max_records": 500},
       "records": [{"role": 1, "column": "LOGTIME", "type": "date"},
                   {"role": 0, "column": "VAL", "type": "FLOAT", "size": "10,2"}]},
      {"layout": "schema_ts", "name": "TSLOG", "records": [{"role": 5, "column": "TMSTAMP"}]},
      {"layout": "schema_index", "name": "I1", "header": {"schema": "OPEREVENT"},
       "records": [{"columns": "LOGTIME+VAL", "number": 1, "unique": 1}]},
      {"layout": "taglog", "name": "TL", "records": [{"max_records": 9, "tagname_width": 16,
        "table": "T", "value_type": "FLOAT", "value_size": ""}]},
      {"layout": "global", "name": "GLOBAL", "records": [{"key": 11, "tag": "2:1"}]},
      {"layout": "domain", "name": "DOMAIN", "records": [{"domain": "a", "parent": "b"}]},
      {"type": 2, "name": "OTHER", "header_fields": [{"name": "instance", "type": "i16"}],
       "header_size": 4, "record_fields": [{"name": "f", "type": "f64"}, {"name": "b", "type": "u8"}],
       "records": [{"f": 2.5, "b": 7}]},
      {"type": 9, "name": "RAW", "header_hex": "0100", "records_hex": ["0a00", "0b00"]},
      {"type": 1, "name": "EMPTY", "no_data": true}
    ]})");
  return d;
}

struct DescribeTest : ::testing::Test {
  ct_scratch scratch;

  // Version 0 takes the version from the description; a failure is flagged by EXPECT, but the path
  // is returned anyway.
  std::string build(const json& d, const std::string& name, uint16_t version = 0) {
    std::string error;
    EXPECT_TRUE(ct_describe_build_file(d, {}, version, scratch.path(name), &error)) << error;
    return scratch.path(name);
  }
};

TEST_F(DescribeTest, ReaderSeesWhatTheDescriptionSays) {
  for (uint16_t version : {0x200, 0x300}) {
    SCOPED_TRACE(version);
    ct_handle h;
    ASSERT_EQ(ct_open(&h, nullptr, build(task_description(), "x.ct", version).c_str()), CT_OK);
    EXPECT_EQ(h.version, version);
    ASSERT_EQ(h.table_count, 14u);

    const uint32_t alias_type = 0;
    // Type 0 keeps this find on the alias table named ALIAS.
    ASSERT_EQ(ct_find_table_typed(&h, "ALIAS", &alias_type, 1), CT_OK);
    EXPECT_EQ(h.table.header_length, 2u);
    // 304 bytes: four 32-bit references from byte 0, the name text from 16 and the database text
    // from 48.
    ASSERT_EQ(h.table.record_size, 304u);
    uint8_t row[304];
    ASSERT_EQ(ct_read_record(&h, row, 0), CT_OK);
    // database_tag is the tag name DBTEXT, which resolves to 3:4.
    EXPECT_EQ(le_get_u32(row), vk_ref_pack({3, 4}));
    EXPECT_EQ(le_get_u32(row + 4), vk_ref_pack({1, 7}));
    EXPECT_EQ(le_get_u32(row + 8), vk_ref_pack({1, 8}));
    // A null message_tag is stored as the packed no-reference value.
    EXPECT_EQ(le_get_u32(row + 12), vk_ref_pack(VK_NO_REF));
    EXPECT_STREQ(reinterpret_cast<char*>(row + 16), "PLANT");
    EXPECT_STREQ(reinterpret_cast<char*>(row + 48), "/data/plant");

    struct {
      const char* name;
      uint32_t header, record;
    } sizes[] = {{"MAILBOX", 2, 4}, {"DSN", 2, 308}, {"OCI", 2, 256}, {"TDS", 2, 188},
                 {"S1", 24, 62},    {"TSLOG", 0, 62}, {"I1", 20, 260}, {"TL", 0, 52},
                 {"GLOBAL", 0, 8},  {"DOMAIN", 0, 44}, {"OTHER", 4, 9}, {"RAW", 2, 2}};
    // Each table's header and record sizes follow from its layout or fields; OTHER's 9 bytes are
    // an f64 plus a u8.
    for (const auto& s : sizes) {
      SCOPED_TRACE(s.name);
      ASSERT_EQ(ct_find_table(&h, s.name), CT_OK);
      EXPECT_EQ(h.table.header_length, s.header);
      EXPECT_EQ(h.table.record_size, s.record);
    }
    ASSERT_EQ(ct_find_table(&h, "MAILBOX"), CT_OK);
    uint8_t mbx[8];
    ASSERT_EQ(ct_read_records(&h, mbx, 0, 2), CT_OK);
    // MBX_A resolves to 5:1; the second record was written as the literal "5:2".
    EXPECT_EQ(le_get_u32(mbx), vk_ref_pack({5, 1}));
    EXPECT_EQ(le_get_u32(mbx + 4), vk_ref_pack({5, 2}));
    ASSERT_EQ(ct_find_table(&h, "S1"), CT_OK);
    uint8_t header[24];
    ASSERT_EQ(ct_read_header(&h, header), CT_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(header), "OPEREVENT");
    // The S1 header keeps the schema text at byte 0 and max_records as a 32-bit value at byte 20.
    EXPECT_EQ(le_get_u32(header + 20), 500u);
    ASSERT_EQ(ct_find_table(&h, "EMPTY"), CT_OK);
    EXPECT_EQ(h.table.offset, 0u);
    EXPECT_EQ(ct_close(&h), CT_OK);
  }
}

TEST_F(DescribeTest, DumpBuildsTheSameBytes) {
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw);
    // Both rounds build with version 0, so the dump must carry the version for the rebuild to
    // match.
    const std::string first = build(task_description(), "first.ct");
    json dumped;
    std::string error;
    ASSERT_TRUE(ct_describe_dump(first, raw, &dumped, &error)) << error;
    build(dumped, "second.ct");
    EXPECT_EQ(scratch.read("second.ct"), scratch.read("first.ct"));
    if (!raw) {
      EXPECT_EQ(dumped["tables"][0]["layout"], "alias");
      // Dumps write references as "a:b" text whatever form the description used, here [1, 7].
      EXPECT_EQ(dumped["tables"][0]["records"][0]["control_tag"], "1:7");
      EXPECT_EQ(dumped["tables"][1]["records"][1], "5:2");
    }
  }
  // Bytes after a text's NUL cannot come back from fields: that table dumps as hex.
  std::vector<uint8_t> bytes = scratch.read("first.ct");
  ct_handle h;
  ASSERT_EQ(ct_open(&h, scratch.dir().c_str(), "first.ct"), CT_OK);
  ASSERT_EQ(ct_find_table(&h, "ALIAS"), CT_OK);
  // Header 2 bytes, name field from record byte 16, and 30 bytes in: past "PLANT" and its NUL.
  bytes[h.table.offset + 2 + 16 + 30] = 'Z';  // inside the name field, after "PLANT"
  ct_close(&h);
  scratch.write("odd.ct", bytes);
  json dumped;
  std::string error;
  ASSERT_TRUE(ct_describe_dump(scratch.path("odd.ct"), false, &dumped, &error)) << error;
  // Only the damaged table falls back to hex; the mailbox table after it still dumps by layout.
  EXPECT_FALSE(dumped["tables"][0].contains("layout"));
  EXPECT_EQ(dumped["tables"][1]["layout"], "mailbox");
  build(dumped, "odd2.ct");
  // Rebuilding the hex dump gives back the damaged bytes unchanged.
  EXPECT_EQ(scratch.read("odd2.ct"), bytes);
}

TEST_F(DescribeTest, RefusesBadDescriptions) {
  struct {
    const char* what;
    const char* table;
    const char* error_part;
  } cases[] = {
      {"unknown layout", R"({"layout": "nope"})", "unknown layout"},
      {"no type", R"({"name": "X"})", "needs a layout or a type"},
      {"long name", R"({"type": 1, "name": "ELEVENCHARS"})", "longer than 10"},
      {"a layout alone is a table", R"({"layout": "global", "name": "G"})", ""},
      {"unknown field", R"({"layout": "global", "records": [{"kee": 1}]})", "no field \"kee\""},
      {"unknown tag", R"({"layout": "mailbox", "records": ["NOPE"]})", "unknown tag \"NOPE\""},
      {"tag half", R"({"layout": "mailbox", "records": [[1, 70000]]})", "out of range"},
      {"text too long", R"({"layout": "domain", "records": [{"domain": "seventeen-chars!!"}]})", "longer than 16"},
      {"i16 range", R"({"layout": "mailbox", "header": {"instance": 40000}})", "out of range"},
      {"bad hex", R"({"type": 1, "records_hex": ["0g"]})", "not a hex"},
      {"uneven hex records", R"({"type": 1, "records_hex": ["00", "0000"]})", "not 1 bytes"},
      {"record size below fields", R"({"layout": "global", "record_size": 4})", "smaller than its fields"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is wrapped as the only table of an otherwise empty description.
    json d = {{"tables", {json::parse(c.table)}}};
    std::string error;
    bool ok = ct_describe_build_file(d, {}, 0, scratch.path("bad.ct"), &error);
    // A case with an empty error_part must build; find of an empty text always succeeds, so only
    // the result is checked there.
    EXPECT_EQ(ok, std::string(c.error_part).empty()) << error;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
  // 16-bit index fields of version 0x200 cannot hold a record count of 70000.
  json many = {{"version", "0x200"},
               {"tables", {{{"type", 1}, {"record_size", 1}, {"records_hex", json::array()}}}}};
  // 70000 one-byte records, more than the 65,535 a 16-bit count holds.
  for (int i = 0; i < 70000; ++i) many["tables"][0]["records_hex"].push_back("00");
  std::string error;
  EXPECT_FALSE(ct_describe_build_file(many, {}, 0, scratch.path("big.ct"), &error));
  EXPECT_NE(error.find("too large for this version"), std::string::npos) << error;
  // An explicit 0x300 overrides the description's "0x200", and the same records then build.
  EXPECT_TRUE(ct_describe_build_file(many, {}, 0x300, scratch.path("big.ct"), &error)) << error;
}

TEST_F(DescribeTest, BuildsATreeUnderItsRoot) {
  // Each key of "archives" is a path under the root; intermediate directories are made as needed.
  json tree = {{"archives",
                {{"plant/ct/xbshist.ct", task_description()},
                 {"ct/dbschema.ct", {{"tables", json::array()}}}}}};
  std::string error;
  ASSERT_TRUE(ct_describe_build_tree(tree, {}, 0, scratch.dir().string(), &error)) << error;
  ct_handle h;
  EXPECT_EQ(ct_open(&h, scratch.dir().c_str(), "plant/ct/xbshist.ct"), CT_OK);
  ct_close(&h);
  EXPECT_EQ(ct_open(&h, scratch.dir().c_str(), "ct/dbschema.ct"), CT_OK);
  EXPECT_EQ(h.table_count, 0u);
  ct_close(&h);
  // Paths that climb above the root or are absolute are refused.
  for (const char* escape : {"../x.ct", "/tmp/x.ct", "a/../../x.ct"}) {
    json bad = {{"archives", {{escape, {{"tables", json::array()}}}}}};
    EXPECT_FALSE(ct_describe_build_tree(bad, {}, 0, scratch.dir().string(), &error)) << escape;
  }
}

TEST_F(DescribeTest, ProgramBuildsAndDumps) {
  std::ofstream(scratch.path("d.json")) << task_description().dump();
  const std::string tool = std::string(VQ_BIN_DIR) + "/vq_ctbuild";
  // The build sets 0x201 on the command line; the rebuild below gives none and must get it from
  // the dump.
  const std::string build = tool + " build " + scratch.path("d.json") + " -o " +
                            scratch.path("p.ct") + " --ct-version 0x201";
  ASSERT_EQ(std::system(build.c_str()), 0);
  const std::string dump = tool + " dump " + scratch.path("p.ct") + " > " + scratch.path("p.json");
  ASSERT_EQ(std::system(dump.c_str()), 0);
  const std::string rebuild = tool + " build " + scratch.path("p.json") + " -o " + scratch.path("q.ct");
  ASSERT_EQ(std::system(rebuild.c_str()), 0);
  EXPECT_EQ(scratch.read("q.ct"), scratch.read("p.ct"));
  // Byte 2 is the low byte of the little-endian version, 0x01 for 0x201.
  EXPECT_EQ(scratch.read("p.ct")[2], 0x01);  // version 0x201
  // Dumping a JSON file instead of an archive must make the program exit non-zero; its messages
  // are discarded.
  const std::string broken = tool + " dump " + scratch.path("d.json") + " 2>/dev/null";
  EXPECT_NE(std::system(broken.c_str()), 0);
}

TEST_F(DescribeTest, NamesTagsFromTheKernelConfiguration) {
  std::ofstream(scratch.path("kernel.json")) << R"({"tags": [
      {"ref": "1:11", "type": "analog", "name": "minute"},
      {"ref": "5:3", "type": "mailbox", "name": "XBS_MBX"}]})";
  ct_tag_names names;
  std::string error;
  // The kernel file gives names to references, here minute for 1:11 and XBS_MBX for 5:3.
  ASSERT_TRUE(ct_describe_kernel_tags(scratch.path("kernel.json"), &names, &error)) << error;
  const json d = json::parse(R"({"tables": [
      {"layout": "mailbox", "name": "MAILBOX", "records": ["XBS_MBX"]},
      {"layout": "global", "name": "GLOBAL", "records": [{"key": 11, "tag": "minute"}]}]})");
  ASSERT_TRUE(ct_describe_build_file(d, names, 0, scratch.path("k.ct"), &error)) << error;
  ct_handle h;
  ASSERT_EQ(ct_open(&h, scratch.dir().c_str(), "k.ct"), CT_OK);
  uint8_t rec[8];
  ASSERT_EQ(ct_select(&h, 0), CT_OK);
  ASSERT_EQ(ct_read_record(&h, rec, 0), CT_OK);
  EXPECT_EQ(le_get_u32(rec), vk_ref_pack({5, 3}));
  ASSERT_EQ(ct_select(&h, 1), CT_OK);
  ASSERT_EQ(ct_read_record(&h, rec, 0), CT_OK);
  // A global record is 8 bytes, the key at 0 and the tag reference at 4.
  EXPECT_EQ(le_get_u32(rec + 4), vk_ref_pack({1, 11}));
  ct_close(&h);
  // Without the kernel names the same description no longer builds.
  EXPECT_FALSE(ct_describe_build_file(d, {}, 0, scratch.path("k.ct"), &error));
  EXPECT_NE(error.find("unknown tag \"XBS_MBX\""), std::string::npos) << error;
  EXPECT_FALSE(ct_describe_kernel_tags(scratch.path("none.json"), &names, &error));
}

TEST_F(DescribeTest, ShippedExampleBuilds) {
  std::ifstream in(std::string(VQ_SOURCE_DIR) + "/tools/examples/xbs_archives.json");
  ASSERT_TRUE(in);
  const json tree = json::parse(in);
  std::string error;
  ASSERT_TRUE(ct_describe_build_tree(tree, {}, 0, scratch.dir().string(), &error)) << error;
  for (const char* archive : {"PLANT/ct/xbshist.ct", "plant/ct/global.ct", "ct/dbschema.ct"}) {
    ct_handle h;
    EXPECT_EQ(ct_open(&h, scratch.dir().c_str(), archive), CT_OK) << archive;
  }
  const uint32_t minute = 11;
  vk_ref ref;
  // The domain is given as "PLANT" while global.ct sits under "plant", so the lookup lower-cases
  // it.
  EXPECT_EQ(ct_global_lookup(&ref, 1, &minute, scratch.dir().c_str(), "PLANT"), 1);
  EXPECT_EQ(ref, (vk_ref{1, 11}));
}

}  // namespace
