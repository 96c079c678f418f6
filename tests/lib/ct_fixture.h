// Test helpers for CT archives: a scratch directory and archives written from table images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/ct_format.h"

// A fresh directory under the system's temporary directory, removed again at the end.
class ct_scratch {
 public:
  ct_scratch();
  ~ct_scratch();
  ct_scratch(const ct_scratch&) = delete;
  ct_scratch& operator=(const ct_scratch&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Writes bytes to name (creating its directories) and returns the full path.
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  // Encodes tables in the given version and writes them to name.
  std::string write_archive(const std::string& name, const std::vector<ct_table_image>& tables,
                            uint16_t version = 0x300) const;
  std::vector<uint8_t> read(const std::string& name) const;

 private:
  std::filesystem::path dir_;
};

// A table image from 16- and 32-bit fields written little-endian.
ct_table_image ct_table(uint16_t type, const std::string& name, std::vector<uint8_t> header,
                        uint32_t record_size, std::vector<uint8_t> records);
std::vector<uint8_t> le16(std::initializer_list<uint16_t> values);
std::vector<uint8_t> le32(std::initializer_list<uint32_t> values);
