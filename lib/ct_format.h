// The CT archive file format: file header, index entries and the canonical layout of a whole
// archive. All numbers are little-endian.
//
//   file header, version 0x200:        u16 magic "CT" (0x5443), u16 version, u16 table count
//   file header, versions 0x201-0x300: u16 magic, u16 version, u32 table count
//   index, right after the header, one entry per table:
//     version 0x200 (22 bytes): u16 type, 10-byte name, u32 offset, u16 header length,
//                               u16 record size, u16 record count
//     later (28 bytes):         u16 type, 10-byte name, u32 offset, u32 header length,
//                               u32 record size, u32 record count
//   table data at its offset (0: the table has no data): header, then the records.
// An archive written here has each table's data in index order right after the index.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr uint16_t ct_magic = 0x5443;
inline constexpr uint16_t ct_version_old = 0x200;  // the only version with 16-bit index fields
inline constexpr uint16_t ct_version_min = 0x200;
inline constexpr uint16_t ct_version_max = 0x300;
inline constexpr size_t ct_name_size = 10;
inline constexpr size_t ct_header_probe_size = 4;  // magic and version, the same in every version
inline constexpr size_t ct_entry_size_max = 28;

inline size_t ct_file_header_size(uint16_t version) { return version == ct_version_old ? 6 : 8; }
inline size_t ct_entry_size(uint16_t version) { return version == ct_version_old ? 22 : 28; }
inline bool ct_version_supported(uint16_t version) {
  return version >= ct_version_min && version <= ct_version_max;
}

// One index entry, always in the wide form; a version 0x200 entry is widened on decoding.
struct ct_entry {
  uint16_t type;
  char name[ct_name_size];  // NUL-padded, not terminated when all 10 are used
  uint32_t offset;
  uint32_t header_length;
  uint32_t record_size;
  uint32_t record_count;
};

struct ct_file_header {
  uint16_t magic;
  uint16_t version;
  uint32_t table_count;
};

// Decoders: false when the bytes are fewer than the form needs.
bool ct_decode_file_header(std::span<const uint8_t> bytes, ct_file_header* out);
bool ct_decode_entry(std::span<const uint8_t> bytes, uint16_t version, ct_entry* out);

// Encoders append to out. An entry of version 0x200 keeps the low 16 bits of its wide fields;
// ct_encode_archive refuses what does not fit.
void ct_encode_file_header(const ct_file_header& header, std::vector<uint8_t>& out);
void ct_encode_entry(const ct_entry& entry, uint16_t version, std::vector<uint8_t>& out);

// The name of an entry as a text (at most 10 characters).
std::string ct_entry_name(const ct_entry& entry);

// One table of an archive to be written.
struct ct_table_image {
  uint16_t type = 0;
  std::string name;              // at most 10 characters
  std::vector<uint8_t> header;   // the table header, as its user lays it out
  uint32_t record_size = 0;
  std::vector<uint8_t> records;  // record count x record size bytes
  bool no_data = false;          // written with offset 0 (and no header or records)
};

// Lays out a whole archive in the canonical form. The magic is normally ct_magic; any version is
// written as given (0x200 in the narrow form, every other in the wide form) so that tests can
// build archives the reader must refuse. Returns an empty text on success, else what is wrong.
std::string ct_encode_archive(const std::vector<ct_table_image>& tables, uint16_t version,
                              std::vector<uint8_t>& out, uint16_t magic = ct_magic);
