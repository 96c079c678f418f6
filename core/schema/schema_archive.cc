// Decoders of the schema archive's headers and rows.
#include "core/schema/schema_archive.h"

#include "lib/byte_order.h"

bool decode_schema_header(std::span<const uint8_t> bytes, schema_header* out) {
  // Each decoder reads its fields in order and returns r.ok, checked once after all reads: 20 + 4
  // bytes here.
  le_reader r{bytes};
  out->name = le_read_text(r, 20);
  out->max_records = le_read_i32(r);
  return r.ok;
}

bool decode_index_list_header(std::span<const uint8_t> bytes, std::string* name) {
  le_reader r{bytes};
  *name = le_read_text(r, 20);
  return r.ok;
}

bool decode_column_row(std::span<const uint8_t> bytes, schema_column* out) {
  le_reader r{bytes};
  // 2 + 33 + 18 + 9 bytes make the 62-byte column row.
  out->role = le_read_i16(r);
  out->name = le_read_text(r, 33);
  out->type = le_read_text(r, 18);
  out->size = le_read_text(r, 9);
  return r.ok;
}

bool decode_index_row(std::span<const uint8_t> bytes, schema_index* out) {
  le_reader r{bytes};
  // 256 + 2 + 2 bytes make the 260-byte index row.
  out->columns = le_read_text(r, 256);
  out->number = le_read_u16(r);
  out->unique = le_read_u16(r);
  return r.ok;
}

bool decode_tag_log_row(std::span<const uint8_t> bytes, tag_log_row* out) {
  le_reader r{bytes};
  // 4 + 2 + 20 + 18 + 8 bytes make the 52-byte tag-log row.
  out->max_records = le_read_i32(r);
  out->tagname_width = le_read_u16(r);
  out->table = le_read_text(r, 20);
  out->value_type = le_read_text(r, 18);
  out->value_size = le_read_text(r, 8);
  return r.ok;
}

const char* schema_role_field(int role) {
  static const char* const names[] = {"DATA",    "TIME",     "SAMPLE", "BATCH",     "OPERNAME",
                                      "TMSTAMP", "EVNTYPE",  "EVNTMSG", "TAGNAME",  "VALUE",
                                      "OLDVALUE", "CLIENT",  "OPER2NAME", "REASON"};
  // Names holds 14 entries, so roles 0 to 13 are valid; negative or larger roles give nullptr.
  if (role < 0 || role >= static_cast<int>(sizeof names / sizeof names[0])) return nullptr;
  return names[role];
}
