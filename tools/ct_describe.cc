// JSON descriptions of CT archives: the known table layouts, building archives from a description
// and dumping an archive as one.
#include "tools/ct_describe.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "lib/byte_order.h"
#include "lib/ct_archive.h"
#include "platform/kernel/kernel_config.h"

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Errors inside this file travel as this exception and become an error text at the entry points.
struct bad_description : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// kind_name indexes its array by these values and parse_fields loops from 0 to bytes, so the order
// must match that array and bytes must stay last.
enum class kind { u8, i16, u16, i32, u32, f64, tag, text, bytes };

// size is read only for text and bytes; field_size gives every other kind a fixed width.
struct field {
  std::string name;
  kind type;
  size_t size = 0;  // text and bytes only
};

// type is the table type code: dump_by_layout matches it against an archive entry, and parse_table
// takes it unless the description gives its own type.
struct layout {
  const char* name;
  uint16_t type;
  std::vector<field> header;
  std::vector<field> record;
};

field text(const char* name, size_t size) { return {name, kind::text, size}; }
field tag(const char* name) { return {name, kind::tag}; }

// Built once on first use; dump_by_layout tries these in this order and takes the first whose type
// and sizes match, so the type-0 layouts are told apart by their sizes: with a 2-byte instance
// header, alias records are 16+32+256 = 304 bytes, alias_dsn 308, alias_oci 256 and alias_tds 188,
// while global (8) and domain (44) have no header.
const std::vector<layout>& known_layouts() {
  static const std::vector<layout> layouts = [] {
    const std::vector<field> instance = {{"instance", kind::i16}};
    std::vector<layout> l;
    l.push_back({"mailbox", 1, instance, {tag("tag")}});
    l.push_back({"alias", 0, instance,
                 {tag("database_tag"), tag("control_tag"), tag("status_tag"), tag("message_tag"),
                  text("name", 32), text("database", 256)}});
    l.push_back({"alias_dsn", 0, instance,
                 {tag("connection_tag"), tag("control_tag"), tag("status_tag"), tag("message_tag"),
                  text("name", 32), text("connection", 260)}});
    l.push_back({"alias_oci", 0, instance,
                 {tag("user_tag"), tag("password_tag"), tag("connect_tag"), tag("control_tag"),
                  tag("status_tag"), tag("message_tag"), text("name", 32), text("user", 32),
                  text("password", 32), text("connect", 136)}});
    l.push_back({"alias_tds", 0, instance,
                 {tag("server_tag"), tag("database_tag"), tag("user_tag"), tag("password_tag"),
                  tag("control_tag"), tag("status_tag"), tag("message_tag"), text("name", 32),
                  text("server", 32), text("database", 32), text("user", 32),
                  text("password", 32)}});
    // A column record is 2+33+18+9 = 62 bytes, shared by schema (24-byte header) and schema_ts (no
    // header).
    const std::vector<field> column = {{"role", kind::i16}, text("column", 33), text("type", 18),
                                       text("size", 9)};
    l.push_back({"schema", 3, {text("schema", 20), {"max_records", kind::i32}}, column});
    l.push_back({"schema_ts", 5, {}, column});
    l.push_back({"schema_index", 4, {text("schema", 20)},
                 {text("columns", 256), {"number", kind::u16}, {"unique", kind::u16}}});
    // taglog records are 4+2+20+18+8 = 52 bytes.
    l.push_back({"taglog", 6, {},
                 {{"max_records", kind::i32}, {"tagname_width", kind::u16}, text("table", 20),
                  text("value_type", 18), text("value_size", 8)}});
    l.push_back({"global", 0, {}, {{"key", kind::u32}, tag("tag")}});
    l.push_back({"domain", 0, {}, {text("domain", 16), text("parent", 16), {"spare", kind::bytes, 12}}});
    return l;
  }();
  return layouts;
}

// A linear search by exact name; nullptr for a name that is not listed.
const layout* find_layout(const std::string& name) {
  for (const layout& l : known_layouts())
    if (name == l.name) return &l;
  return nullptr;
}

// A tag takes 4 bytes because it is stored as its packed u32; the final return is reached only for
// a value outside the enum.
size_t field_size(const field& f) {
  switch (f.type) {
    case kind::u8: return 1;
    case kind::i16:
    case kind::u16: return 2;
    case kind::i32:
    case kind::u32:
    case kind::tag: return 4;
    case kind::f64: return 8;
    case kind::text:
    case kind::bytes: return f.size;
  }
  return 0;
}

size_t fields_size(const std::vector<field>& fields) {
  size_t n = 0;
  for (const field& f : fields) n += field_size(f);
  return n;
}

const char* kind_name(kind k) {
  static const char* names[] = {"u8", "i16", "u16", "i32", "u32", "f64", "tag", "text", "bytes"};
  return names[static_cast<int>(k)];
}

// The name and type must be texts, otherwise get throws a library error that the entry points turn
// into error text like bad_description; text and bytes need an unsigned, non-zero size.
std::vector<field> parse_fields(const json& j, const std::string& where) {
  if (!j.is_array()) throw bad_description(where + ": must be an array of fields");
  std::vector<field> fields;
  for (const json& f : j) {
    if (!f.is_object() || !f.contains("name") || !f.contains("type"))
      throw bad_description(where + ": every field needs a name and a type");
    field out{f.at("name").get<std::string>(), kind::u8};
    const std::string type = f.at("type").get<std::string>();
    bool known = false;
    for (int k = 0; k <= static_cast<int>(kind::bytes); ++k)
      if (type == kind_name(static_cast<kind>(k))) {
        out.type = static_cast<kind>(k);
        known = true;
      }
    if (!known) throw bad_description(where + ": unknown field type \"" + type + "\"");
    if (out.type == kind::text || out.type == kind::bytes) {
      if (!f.contains("size") || !f.at("size").is_number_unsigned() || f.at("size").get<size_t>() == 0)
        throw bad_description(where + ": field \"" + out.name + "\" needs a size");
      out.size = f.at("size").get<size_t>();
    }
    fields.push_back(out);
  }
  return fields;
}

// Two lowercase digits per byte, high nibble first: bytes 0x0a 0xff give "0aff".
std::string to_hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Either letter case is accepted; an odd length is refused before any digit is read, and an empty
// text gives no bytes.
std::vector<uint8_t> from_hex(const std::string& s, const std::string& where) {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw bad_description(where + ": not a hex text");
  };
  if (s.size() % 2 != 0) throw bad_description(where + ": hex text of odd length");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(digit(s[i]) * 16 + digit(s[i + 1])));
  return out;
}

// A null tag is VK_NO_REF; in the pair form each half may be -1 to 0xFFFF, and -1 becomes 0xFFFF
// through the uint16_t cast; a text is tried first as a reference and only then as a name in
// names.
vk_ref parse_tag(const json& v, const ct_tag_names& names, const std::string& where) {
  if (v.is_null()) return VK_NO_REF;
  if (v.is_array() && v.size() == 2 && v[0].is_number_integer() && v[1].is_number_integer()) {
    auto half = [&](const json& h) {
      int64_t n = h.get<int64_t>();
      if (n < -1 || n > 0xFFFF) throw bad_description(where + ": tag half out of range");
      return static_cast<uint16_t>(n);
    };
    return vk_ref{half(v[0]), half(v[1])};
  }
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    vk_ref ref;
    if (vk_ref_parse(s, &ref)) return ref;
    auto named = names.find(s);
    if (named != names.end()) return named->second;
    throw bad_description(where + ": unknown tag \"" + s + "\"");
  }
  throw bad_description(where + ": a tag is \"a:b\", [a, b], null or a tag name");
}

// Floats, texts and booleans are refused as not an integer; a value outside low..high is refused,
// so 70000 for a u16 field gives "out of range".
int64_t parse_integer(const json& v, int64_t low, int64_t high, const std::string& where) {
  int64_t n = 0;
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(high))
    n = static_cast<int64_t>(v.get<uint64_t>());
  else if (v.is_number_integer())
    n = v.get<int64_t>();
  else
    throw bad_description(where + ": not an integer");
  if (n < low || n > high) throw bad_description(where + ": out of range");
  return n;
}

void encode_field(const field& f, const json& v, const ct_tag_names& names,
                  std::vector<uint8_t>& out, const std::string& where) {
  const std::string at = where + " field \"" + f.name + "\"";
  // Tags come before the null check because a left-out tag is encoded as the packed VK_NO_REF, not
  // as zero bytes.
  if (f.type == kind::tag) {
    le_put_u32(out, vk_ref_pack(parse_tag(v, names, at)));
    return;
  }
  if (v.is_null()) {  // left out: zero
    out.insert(out.end(), field_size(f), 0);
    return;
  }
  // Every case writes exactly field_size bytes, so the fields that follow stay at their layout
  // offsets.
  switch (f.type) {
    case kind::u8: out.push_back(static_cast<uint8_t>(parse_integer(v, 0, 0xFF, at))); break;
    case kind::i16:
      le_put_u16(out, static_cast<uint16_t>(parse_integer(v, INT16_MIN, INT16_MAX, at)));
      break;
    case kind::u16: le_put_u16(out, static_cast<uint16_t>(parse_integer(v, 0, 0xFFFF, at))); break;
    case kind::i32:
      le_put_u32(out, static_cast<uint32_t>(parse_integer(v, INT32_MIN, INT32_MAX, at)));
      break;
    case kind::u32:
      le_put_u32(out, static_cast<uint32_t>(parse_integer(v, 0, 0xFFFFFFFF, at)));
      break;
    case kind::f64: {
      if (!v.is_number()) throw bad_description(at + ": not a number");
      double d = v.get<double>();
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      // The double's bits go low word first, which with two little-endian words puts all eight
      // bytes in little-endian order.
      le_put_u32(out, static_cast<uint32_t>(bits));
      le_put_u32(out, static_cast<uint32_t>(bits >> 32));
      break;
    }
    case kind::text: {
      if (!v.is_string()) throw bad_description(at + ": not a text");
      const std::string s = v.get<std::string>();
      // A text may fill its whole width: 32 characters fit a 32-wide field and 33 are refused.
      if (s.size() > f.size)
        throw bad_description(at + ": longer than " + std::to_string(f.size) + " characters");
      le_put_text(out, s, f.size);
      break;
    }
    case kind::bytes: {
      if (!v.is_string()) throw bad_description(at + ": not a hex text");
      std::vector<uint8_t> b = from_hex(v.get<std::string>(), at);
      // Fewer bytes than the size are padded with zeros, so "01" in a 12-byte field gives 01 and
      // eleven zero bytes.
      if (b.size() > f.size) throw bad_description(at + ": more than " + std::to_string(f.size) + " bytes");
      b.resize(f.size, 0);
      out.insert(out.end(), b.begin(), b.end());
      break;
    }
    case kind::tag: break;
  }
}

// One header or record: an object of field values (or a bare value for a one-field layout),
// padded with zeros to size.
std::vector<uint8_t> encode_struct(const std::vector<field>& fields, size_t size, const json& v,
                                   const ct_tag_names& names, const std::string& where) {
  std::vector<uint8_t> out;
  // Unknown keys are refused before any field is encoded, so a misspelled name is reported rather
  // than leaving its field at zero.
  if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      bool known = false;
      for (const field& f : fields) known = known || f.name == key;
      if (!known) throw bad_description(where + ": no field \"" + key + "\"");
    }
    for (const field& f : fields)
      encode_field(f, v.contains(f.name) ? v.at(f.name) : json(), names, out, where);
  } else if (fields.size() == 1) {
    encode_field(fields[0], v, names, out, where);
  } else if (v.is_null()) {
    for (const field& f : fields) encode_field(f, json(), names, out, where);
  } else {
    throw bad_description(where + ": must be an object of field values");
  }
  // Callers take size from size_or, which is never below the fields' total, so this only adds zero
  // padding.
  out.resize(size, 0);
  return out;
}

// Reads fields in the same order and widths encode_field writes them; tags come back as
// vk_ref_text output, and dump_by_layout checks that the whole table encodes back to the same
// bytes.
json decode_field(const field& f, le_reader& r) {
  switch (f.type) {
    case kind::u8: {
      uint8_t b = 0;
      le_read_bytes(r, &b, 1);
      return b;
    }
    case kind::i16: return le_read_i16(r);
    case kind::u16: return le_read_u16(r);
    case kind::i32: return le_read_i32(r);
    case kind::u32: return le_read_u32(r);
    case kind::f64: {
      uint64_t bits = le_read_u32(r);
      bits |= static_cast<uint64_t>(le_read_u32(r)) << 32;
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    case kind::tag: return vk_ref_text(vk_ref_unpack(le_read_u32(r)));
    case kind::text: return le_read_text(r, f.size);
    case kind::bytes: {
      std::vector<uint8_t> b(f.size);
      le_read_bytes(r, b.data(), b.size());
      return to_hex(b.data(), b.size());
    }
  }
  return nullptr;
}

// A record of a one-field layout is shown as its bare value; a header always by field names.
json decode_struct(const std::vector<field>& fields, std::span<const uint8_t> bytes, bool bare) {
  le_reader r{bytes};
  // Only records use the bare form, matching encode_struct's one-field case, so a mailbox record
  // dumps as its tag text.
  if (bare && fields.size() == 1) return decode_field(fields[0], r);
  json out = json::object();
  for (const field& f : fields) out[f.name] = decode_field(f, r);
  return out;
}

// Texts are read by strtoll with base 0, so "0x200", "512" and "010" (octal) are accepted;
// trailing characters are refused; the dump writes "0x%x", which reads back here.
uint16_t parse_version(const json& v) {
  int64_t n = 0;
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    n = std::strtoll(s.c_str(), &end, 0);
    if (s.empty() || *end != 0) throw bad_description("version: not a number");
  } else {
    n = parse_integer(v, 0, 0xFFFF, "version");
  }
  if (n < 0 || n > 0xFFFF) throw bad_description("version: out of range");
  return static_cast<uint16_t>(n);
}

// An absent size falls back to the fields' total, a smaller one is refused and a larger one means
// zero padding: record_size 320 on an alias layout adds 16 bytes to each 304-byte record.
size_t size_or(const json& t, const char* key, size_t fallback, const std::string& where) {
  if (!t.contains(key)) return fallback;
  size_t n = static_cast<size_t>(parse_integer(t.at(key), 0, 0xFFFFFFFF, where + " " + key));
  if (n < fallback) throw bad_description(where + ": " + key + " smaller than its fields");
  return n;
}

// A layout supplies the type and both field lists; "type", "header_fields" and "record_fields"
// each override what the layout gave; with neither layout nor type the table is refused.
ct_table_image parse_table(const json& t, const ct_tag_names& names, size_t position) {
  std::string where = "table " + std::to_string(position);
  if (!t.is_object()) throw bad_description(where + ": must be an object");
  ct_table_image image;
  const layout* base = nullptr;
  if (t.contains("layout")) {
    base = find_layout(t.at("layout").get<std::string>());
    if (!base) throw bad_description(where + ": unknown layout \"" + t.at("layout").get<std::string>() + "\"");
    image.type = base->type;
  }
  if (t.contains("name")) image.name = t.at("name").get<std::string>();
  where += " (\"" + image.name + "\")";
  if (t.contains("type"))
    image.type = static_cast<uint16_t>(parse_integer(t.at("type"), 0, 0xFFFF, where + " type"));
  else if (!base)
    throw bad_description(where + ": needs a layout or a type");

  std::vector<field> header_fields = base ? base->header : std::vector<field>{};
  std::vector<field> record_fields = base ? base->record : std::vector<field>{};
  if (t.contains("header_fields")) header_fields = parse_fields(t.at("header_fields"), where + " header_fields");
  if (t.contains("record_fields")) record_fields = parse_fields(t.at("record_fields"), where + " record_fields");
  const size_t header_size = size_or(t, "header_size", fields_size(header_fields), where);
  size_t record_size = size_or(t, "record_size", fields_size(record_fields), where);

  // header_hex bytes are taken as given; header_size and the header fields do not apply to them.
  if (t.contains("header_hex"))
    image.header = from_hex(t.at("header_hex").get<std::string>(), where + " header_hex");
  else
    image.header = encode_struct(header_fields, header_size, t.contains("header") ? t.at("header") : json(),
                                 names, where + " header");

  if (t.contains("records_hex")) {
    for (const json& r : t.at("records_hex")) {
      std::vector<uint8_t> b = from_hex(r.get<std::string>(), where + " records_hex");
      // Without a record size or record fields, the first hex record sets the size and every later
      // one must match: ["0102","0304"] gives record size 2.
      if (!t.contains("record_size") && record_fields.empty() && image.records.empty()) record_size = b.size();
      if (b.size() != record_size)
        throw bad_description(where + ": a hex record is not " + std::to_string(record_size) + " bytes");
      image.records.insert(image.records.end(), b.begin(), b.end());
    }
  } else if (t.contains("records")) {
    if (!t.at("records").is_array()) throw bad_description(where + ": records must be an array");
    size_t i = 0;
    for (const json& r : t.at("records")) {
      std::vector<uint8_t> b = encode_struct(record_fields, record_size, r, names,
                                             where + " record " + std::to_string(i++));
      image.records.insert(image.records.end(), b.begin(), b.end());
    }
  }
  // size_or keeps a given size within 32 bits, but a size taken from a hex record's length is not
  // limited, hence this check.
  if (record_size > 0xFFFFFFFF) throw bad_description(where + ": record size too large");
  image.record_size = static_cast<uint32_t>(record_size);
  // no_data drops the records but keeps the header and the record size.
  if (t.contains("no_data") && t.at("no_data").get<bool>()) {
    image.no_data = true;
    image.records.clear();
  }
  return image;
}

// Bytes go to path+".new" first and are renamed over the target only after a good write, so a
// failed write leaves any old file as it was; missing parent directories are created.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  const fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  const std::string fresh = path + ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      fs::remove(fresh);
      throw bad_description("cannot write " + fresh);
    }
  }
  // A rename failure throws a filesystem error, which the entry points report as error text.
  fs::rename(fresh, target);
}

std::vector<uint8_t> encode(const json& description, const ct_tag_names& names,
                            uint16_t version_override) {
  uint16_t version = 0;
  std::vector<ct_table_image> tables;
  std::string error;
  if (!ct_describe_parse(description, names, &version, &tables, &error)) throw bad_description(error);
  // A zero override keeps the description's version, or ct_version_max when it gives none.
  if (version_override != 0) version = version_override;
  std::vector<uint8_t> bytes;
  error = ct_encode_archive(tables, version, bytes);
  if (!error.empty()) throw bad_description(error);
  return bytes;
}

// A table by a known layout when its sizes fit one and decoding gives its bytes back exactly.
bool dump_by_layout(const ct_entry& e, const std::vector<uint8_t>& header,
                    const std::vector<uint8_t>& records, json& t) {
  // A record size of 0 never matches, so tables without records always dump as hex.
  for (const layout& l : known_layouts()) {
    if (l.type != e.type || fields_size(l.header) != e.header_length ||
        fields_size(l.record) != e.record_size || e.record_size == 0)
      continue;
    json out = json::object();
    out["layout"] = l.name;
    // The name comes from t, which ct_describe_dump has already filled.
    out["name"] = t["name"];
    out["type"] = e.type;
    if (!l.header.empty()) out["header"] = decode_struct(l.header, header, false);
    json rows = json::array();
    for (uint32_t i = 0; i < e.record_count; ++i)
      rows.push_back(decode_struct(l.record,
                                   std::span<const uint8_t>(records).subspan(
                                       static_cast<size_t>(i) * e.record_size, e.record_size),
                                   true));
    out["records"] = rows;
    try {
      // Re-encoded with no tag names, so tags must parse as references; a failure or any byte
      // difference moves on to the next layout, and if none fits the table stays in hex.
      ct_table_image again = parse_table(out, {}, 0);
      if (again.header != header || again.records != records) continue;
    } catch (const std::exception&) {
      continue;
    }
    // t is replaced only when a layout reproduces the bytes exactly.
    t = out;
    return true;
  }
  return false;
}

// ct_code_text("opening a.ct", 5) gives "opening a.ct failed with CT code 5".
std::string ct_code_text(const char* what, int code) {
  return std::string(what) + " failed with CT code " + std::to_string(code);
}

}  // namespace

// Each entry of "tags" is resolved against the caller's names only, not against the other entries,
// and then joins the names used for the tables; library errors such as a wrong JSON type are
// caught here too and become error text.
bool ct_describe_parse(const json& description, const ct_tag_names& names, uint16_t* version,
                       std::vector<ct_table_image>* tables, std::string* error) {
  try {
    if (!description.is_object()) throw bad_description("a description is a JSON object");
    ct_tag_names all = names;
    if (description.contains("tags")) {
      for (const auto& [name, value] : description.at("tags").items())
        all[name] = parse_tag(value, names, "tags \"" + name + "\"");
    }
    *version = description.contains("version") ? parse_version(description.at("version")) : ct_version_max;
    // tables is cleared before filling, so on false it may hold the tables read before the bad
    // one.
    tables->clear();
    if (description.contains("tables")) {
      size_t i = 0;
      for (const json& t : description.at("tables")) tables->push_back(parse_table(t, all, i++));
    }
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

bool ct_describe_build_file(const json& description, const ct_tag_names& names,
                            uint16_t version_override, const std::string& path, std::string* error) {
  try {
    write_file(path, encode(description, names, version_override));
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

// Shared tags are resolved once and passed to every archive, whose own "tags" may then refer to
// them; each archive is written as soon as it is encoded, so archives before a failing one stay on
// disk.
bool ct_describe_build_tree(const json& description, const ct_tag_names& names,
                            uint16_t version_override, const std::string& root, std::string* error) {
  try {
    if (!description.contains("archives") || !description.at("archives").is_object())
      throw bad_description("a several-archive description has an \"archives\" object");
    ct_tag_names all = names;
    if (description.contains("tags"))
      for (const auto& [name, value] : description.at("tags").items())
        all[name] = parse_tag(value, names, "tags \"" + name + "\"");
    for (const auto& [relative, archive] : description.at("archives").items()) {
      const fs::path rel(relative);
      // An empty or absolute path, or one with a ".." part, is refused before anything is written
      // for it, so every file lands under root.
      bool escapes = rel.empty() || rel.is_absolute();
      for (const fs::path& part : rel) escapes = escapes || part == "..";
      if (escapes) throw bad_description("archive path \"" + relative + "\" must stay under the root");
      try {
        write_file((fs::path(root) / rel).string(), encode(archive, all, version_override));
      } catch (const std::exception& e) {
        // The archive's relative path is put in front of its error so the message names which
        // archive failed.
        throw bad_description(relative + ": " + e.what());
      }
    }
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

// Opens the archive, selects each table in turn and reads its header and records; the version is
// written as "0x%x" text, which parse_version reads back.
bool ct_describe_dump(const std::string& path, bool raw, json* out, std::string* error) {
  ct_handle h;
  int rc = ct_open(&h, nullptr, path.c_str());
  if (rc != CT_OK) {
    *error = ct_code_text(("opening " + path).c_str(), rc);
    return false;
  }
  char version[16];
  std::snprintf(version, sizeof version, "0x%x", h.version);
  json result = json::object();
  result["version"] = version;
  json tables = json::array();
  for (uint32_t i = 0; i < h.table_count; ++i) {
    if ((rc = ct_select(&h, i)) != CT_OK) {
      *error = ct_code_text(("selecting table " + std::to_string(i)).c_str(), rc);
      return false;
    }
    const ct_entry e = h.table;
    json t = json::object();
    t["name"] = ct_entry_name(e);
    t["type"] = e.type;
    // A table at offset 0 has no data stored, so only its sizes are kept with no_data, which
    // parse_table reads back the same way.
    if (e.offset == 0) {
      t["no_data"] = true;
      t["header_size"] = e.header_length;
      t["record_size"] = e.record_size;
      tables.push_back(t);
      continue;
    }
    std::vector<uint8_t> header, records;
    // record_count times record_size comes from the file and may be too large to allocate; the
    // allocation failure is turned into an error text.
    try {
      header.resize(e.header_length);
      records.resize(static_cast<size_t>(e.record_count) * e.record_size);
    } catch (const std::exception&) {
      *error = "table " + std::to_string(i) + " claims more data than can be held";
      return false;
    }
    rc = ct_read_header(&h, header);
    if (rc == CT_OK && !records.empty()) rc = ct_read_records(&h, records, 0, e.record_count);
    if (rc != CT_OK) {
      *error = ct_code_text(("reading table " + std::to_string(i)).c_str(), rc);
      return false;
    }
    // raw skips the layouts; otherwise hex is written only when no layout reproduces the bytes.
    if (raw || !dump_by_layout(e, header, records, t)) {
      if (!header.empty()) t["header_hex"] = to_hex(header.data(), header.size());
      t["record_size"] = e.record_size;
      json rows = json::array();
      // A record size of 0 gives no rows, whatever record_count says.
      for (uint32_t r = 0; e.record_size != 0 && r < e.record_count; ++r)
        rows.push_back(to_hex(records.data() + static_cast<size_t>(r) * e.record_size, e.record_size));
      t["records_hex"] = rows;
    }
    tables.push_back(t);
  }
  result["tables"] = tables;
  ct_close(&h);
  *out = result;
  return true;
}

// Every named tag in the kernel configuration is added to names, with later entries of the same
// name overwriting earlier ones and other existing entries kept; unnamed tags are skipped, and a
// load failure returns false with names untouched.
bool ct_describe_kernel_tags(const std::string& config_path, ct_tag_names* names,
                             std::string* error) {
  vk_config config;
  if (!vk_config_load(config_path, &config, error)) return false;
  for (const vk_tag_config& tag : config.tags)
    if (!tag.name.empty()) (*names)[tag.name] = tag.ref;
  return true;
}
