// Encoder and decoder of the CT archive file header and index entries, and the canonical layout
// of a whole archive.
#include "lib/ct_format.h"

#include <cstring>
#include <limits>

#include "lib/byte_order.h"

// The version read two fields earlier sets the width of the table count, so one call handles both
// forms: 6 bytes for version 0x200 and 8 for any other. r.ok is false when the span ends before
// the last field.
bool ct_decode_file_header(std::span<const uint8_t> bytes, ct_file_header* out) {
  le_reader r{bytes};
  out->magic = le_read_u16(r);
  out->version = le_read_u16(r);
  out->table_count = out->version == ct_version_old ? le_read_u16(r) : le_read_u32(r);
  return r.ok;
}

// The version comes from the caller, not from these bytes, and must be the file header's version.
// The 10 name bytes are copied raw, NUL padding included.
bool ct_decode_entry(std::span<const uint8_t> bytes, uint16_t version, ct_entry* out) {
  le_reader r{bytes};
  out->type = le_read_u16(r);
  le_read_bytes(r, out->name, ct_name_size);
  out->offset = le_read_u32(r);
  if (version == ct_version_old) {
    out->header_length = le_read_u16(r);
    out->record_size = le_read_u16(r);
    out->record_count = le_read_u16(r);
  } else {
    out->header_length = le_read_u32(r);
    out->record_size = le_read_u32(r);
    out->record_count = le_read_u32(r);
  }
  return r.ok;
}

// Appends 6 or 8 bytes. For version 0x200 a count of 70000 would be written as its low 16 bits,
// 4464.
void ct_encode_file_header(const ct_file_header& header, std::vector<uint8_t>& out) {
  le_put_u16(out, header.magic);
  le_put_u16(out, header.version);
  if (header.version == ct_version_old)
    le_put_u16(out, static_cast<uint16_t>(header.table_count));
  else
    le_put_u32(out, header.table_count);
}

// The field order mirrors ct_decode_entry, so an entry whose fields fit the chosen form is decoded
// back unchanged with the same version.
void ct_encode_entry(const ct_entry& entry, uint16_t version, std::vector<uint8_t>& out) {
  le_put_u16(out, entry.type);
  le_put_bytes(out, entry.name, ct_name_size);
  le_put_u32(out, entry.offset);
  if (version == ct_version_old) {
    le_put_u16(out, static_cast<uint16_t>(entry.header_length));
    le_put_u16(out, static_cast<uint16_t>(entry.record_size));
    le_put_u16(out, static_cast<uint16_t>(entry.record_count));
  } else {
    le_put_u32(out, entry.header_length);
    le_put_u32(out, entry.record_size);
    le_put_u32(out, entry.record_count);
  }
}

// Stops at the first NUL or after all 10 bytes, so "ABC" followed by 7 NULs gives "ABC" and a full
// name gives all 10 characters.
std::string ct_entry_name(const ct_entry& entry) {
  size_t n = 0;
  while (n < ct_name_size && entry.name[n] != 0) ++n;
  return std::string(entry.name, n);
}

// Every check runs before out is cleared, so a refused archive leaves out as it was.
std::string ct_encode_archive(const std::vector<ct_table_image>& tables, uint16_t version,
                              std::vector<uint8_t>& out, uint16_t magic) {
  const bool narrow = version == ct_version_old;
  const uint64_t field_max = narrow ? 0xFFFF : 0xFFFFFFFF;
  if (tables.size() > field_max) return "too many tables for this version";

  // Data begins right after the index: 3 tables of version 0x200 give 6 + 3 * 22 = 72, and of a
  // wide version 8 + 3 * 28 = 92. The 64-bit sum cannot wrap before it is checked against 32 bits.
  uint64_t data_at = ct_file_header_size(version) + tables.size() * ct_entry_size(version);
  std::vector<ct_entry> entries;
  for (const ct_table_image& t : tables) {
    const std::string which = "table \"" + t.name + "\": ";
    if (t.name.size() > ct_name_size) return which + "name longer than 10 characters";
    // Value-initialising zeroes the name padding and the offset, which stays 0 for a table without
    // data.
    ct_entry e{};
    e.type = t.type;
    std::memcpy(e.name, t.name.data(), t.name.size());
    uint64_t count = 0;
    if (t.record_size != 0) {
      if (t.records.size() % t.record_size != 0)
        return which + "records are not a whole number of record sizes";
      // 24 bytes of records of size 8 give a count of 3; 25 bytes were refused just above.
      count = t.records.size() / t.record_size;
    } else if (!t.records.empty()) {
      return which + "records given with record size 0";
    }
    // Each value must fit the index field of the chosen form, 16 bits for 0x200, so there a
    // 70000-byte header is refused.
    if (t.header.size() > field_max || t.record_size > field_max || count > field_max)
      return which + "header, record size or record count too large for this version";
    e.header_length = static_cast<uint32_t>(t.header.size());
    e.record_size = t.record_size;
    e.record_count = static_cast<uint32_t>(count);
    // A table without data neither takes an offset nor moves data_at, and its header and records
    // are not written even when present.
    if (!t.no_data) {
      if (data_at > std::numeric_limits<uint32_t>::max()) return which + "archive too large";
      e.offset = static_cast<uint32_t>(data_at);
      data_at += t.header.size() + t.records.size();
    }
    entries.push_back(e);
  }
  // Checks the end of the last table's data, which the check made before each offset does not
  // cover.
  if (data_at > std::numeric_limits<uint32_t>::max()) return "archive too large";

  out.clear();
  ct_encode_file_header({magic, version, static_cast<uint32_t>(tables.size())}, out);
  for (const ct_entry& e : entries) ct_encode_entry(e, version, out);
  // Written in the order in which offsets were handed out above, so each offset points at its own
  // table's header.
  for (const ct_table_image& t : tables) {
    if (t.no_data) continue;
    le_put_bytes(out, t.header.data(), t.header.size());
    le_put_bytes(out, t.records.data(), t.records.size());
  }
  return {};
}
