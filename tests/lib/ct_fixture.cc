// Test helpers for CT archives.
#include "tests/lib/ct_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "lib/byte_order.h"

namespace fs = std::filesystem;

ct_scratch::ct_scratch() {
  static std::atomic<int> serial{0};
  // The process id and a per-process counter give each scratch its own directory, so fixtures
  // running at once, or in parallel test processes, never share one.
  dir_ = fs::temp_directory_path() /
         ("vq-ct-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
  // Clears anything an earlier run with the same process id left behind.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
}

ct_scratch::~ct_scratch() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when removal fails.
  fs::remove_all(dir_, ec);
}

std::string ct_scratch::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  fs::path p = dir_ / name;
  // Names such as "sub/a.ct" need their directories made first.
  fs::create_directories(p.parent_path());
  // trunc replaces any earlier file of the same name; write errors are not reported.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

std::string ct_scratch::write_archive(const std::string& name,
                                      const std::vector<ct_table_image>& tables,
                                      uint16_t version) const {
  std::vector<uint8_t> bytes;
  std::string error = ct_encode_archive(tables, version, bytes);
  // A failed encoding fails the test, but whatever bytes came back are still written.
  EXPECT_EQ(error, "");
  return write(name, bytes);
}

std::vector<uint8_t> ct_scratch::read(const std::string& name) const {
  std::ifstream in(dir_ / name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ct_table_image ct_table(uint16_t type, const std::string& name, std::vector<uint8_t> header,
                        uint32_t record_size, std::vector<uint8_t> records) {
  ct_table_image t;
  t.type = type;
  t.name = name;
  t.header = std::move(header);
  t.record_size = record_size;
  t.records = std::move(records);
  return t;
}

std::vector<uint8_t> le16(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> out;
  // le_put_u16 appends to out, so values come out in list order.
  for (uint16_t v : values) le_put_u16(out, v);
  return out;
}

std::vector<uint8_t> le32(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) le_put_u32(out, v);
  return out;
}
