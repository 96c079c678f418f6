// The dBASE IV data-file layout (no memo): the 32-byte file header, the 32-byte field descriptors, the
// record bytes and the lock offsets that dBASE-family libraries use. One encoder/decoder for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int kDbfHeaderSize = 32;
inline constexpr int kDbfDescriptorSize = 32;
inline constexpr int kDbfMaxFields = 255;
inline constexpr int kDbfMaxRecordLength = 65535;
inline constexpr std::uint8_t kDbfVersion = 0x03;     // dBASE IV without memo
inline constexpr std::uint8_t kDbfTerminator = 0x0D;  // after the last descriptor
inline constexpr std::uint8_t kDbfEndMark = 0x1A;     // after the last record
inline constexpr char kDbfLive = ' ';
inline constexpr char kDbfDeleted = '*';

// Byte offsets of the header fields that are rewritten in place.
inline constexpr int kDbfOffDate = 1;    // 3 bytes Y-1900, M, D
inline constexpr int kDbfOffCount = 4;   // u32 record count
inline constexpr int kDbfOffIncomplete = 14;  // 1 while a change to the table's files is being written
inline constexpr int kDbfOffMdxFlag = 28;

// Lock offsets (one byte each, past any real end of file, so data stays readable).
inline constexpr std::uint64_t kDbfLockHeader = 0xEFFFFFFEull;  // also the base of record locks
inline constexpr std::uint64_t kDbfLockAppend = 0xEFFFFFFFull;
inline constexpr std::uint64_t kDbfLockFileStart = 0x40000000ull;  // file lock: up to the append byte
inline constexpr std::uint64_t kDbfLockFileLength = 0xF0000000ull - 0x40000000ull;
inline constexpr std::uint64_t dbf_record_lock_offset(long record) { return kDbfLockHeader - std::uint64_t(record); }

struct DbfHeader {
  std::uint8_t version = kDbfVersion;
  int year = 0;   // full year
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  std::uint32_t record_count = 0;
  std::uint16_t header_length = 0;  // 32 * fields + 33
  std::uint16_t record_length = 0;  // 1 + sum of widths
  std::uint16_t reserved = 0;       // bytes 12-13, kept as another writer left them
  std::uint8_t incomplete = 0;  // a change set was cut off: the count and the index need recovery
  std::uint8_t production_index = 0;
  std::uint8_t language = 0;
};

struct DbfDescriptor {
  std::string name;  // upper case, at most 10 characters
  char type = 'C';
  int width = 0;
  int decimals = 0;
  std::uint8_t index_flag = 0;
};

void dbf_encode_header(const DbfHeader& header, std::uint8_t out[kDbfHeaderSize]);
// False when fewer than 32 bytes or the version is not a dBASE III/IV table without memo.
bool dbf_decode_header(const std::uint8_t* in, std::size_t length, DbfHeader* header);
void dbf_encode_date(int year, int month, int day, std::uint8_t out[3]);

void dbf_encode_descriptor(const DbfDescriptor& field, std::uint8_t out[kDbfDescriptorSize]);
// False on a name that is empty or not NUL-terminated within 11 bytes.
bool dbf_decode_descriptor(const std::uint8_t* in, std::size_t length, DbfDescriptor* field);

// Whether a field definition is one the layout can hold (type, width, decimals, name).
bool dbf_valid_field(const DbfDescriptor& field);
bool dbf_valid_field_name(const std::string& name);

inline void dbf_put_u16(std::uint8_t* p, unsigned v) { p[0] = std::uint8_t(v); p[1] = std::uint8_t(v >> 8); }
inline void dbf_put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
inline unsigned dbf_get_u16(const std::uint8_t* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
inline std::uint32_t dbf_get_u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
