// Readable JSON descriptions of CT archives: turning one into the archive's tables (the builder)
// and an archive back into one (the dump), so that tests, the demo and users make their archives
// from text and can read them back.
//
// A description:
//   { "version": "0x300",                       // 0x200 ... 0x300 (default 0x300)
//     "tags": { "MINUTE": "2:1" },              // optional names for tag references
//     "tables": [
//       { "layout": "mailbox", "name": "MBX", "header": {"instance": 0},
//         "records": ["1:5", "MBX_XBS"] },      // a one-field layout takes bare values
//       { "layout": "alias", "name": "ALIAS",
//         "records": [{"name": "PLANT", "database": "/data/plant", "control_tag": "1:7"}] },
//       { "type": 2, "name": "OTHER",           // any table: fields of its own ...
//         "header_fields": [{"name": "instance", "type": "i16"}],
//         "record_fields": [{"name": "n", "type": "u32"}, {"name": "t", "type": "text", "size": 8}],
//         "records": [{"n": 1, "t": "abc"}] },
//       { "type": 9, "name": "RAW", "header_hex": "0100", "record_size": 2,
//         "records_hex": ["0a00", "0b00"] },    // ... or raw bytes
//       { "type": 1, "name": "EMPTY", "no_data": true } ] }
// Field types: u8, i16, u16, i32, u32, f64, tag, text (size), bytes (size, hex). A tag is "a:b",
// [a, b], null (-1:-1) or a name from "tags" or from the kernel server's configuration. Fields
// left out are zero (tags: -1:-1). "header_size" and "record_size" pad past the fields.
// Known layouts (default type in brackets): mailbox [1], alias [0] (304-byte rows), alias_dsn [0]
// (308), alias_oci [0] (256), alias_tds [0] (188), schema [3], schema_ts [5], schema_index [4],
// taglog [6], global [0] (global.ct: key and tag), domain [0] (ct/domain.ct: domain and parent).
//
// A description of several archives: { "archives": { "relative/path.ct": {description}, ... } },
// built under a root directory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/ct_format.h"
#include "platform/kernel/tag_ref.h"

using ct_tag_names = std::map<std::string, vk_ref>;

// The tables and version of one archive's description. false with *error on a bad description.
bool ct_describe_parse(const nlohmann::ordered_json& description, const ct_tag_names& names,
                       uint16_t* version, std::vector<ct_table_image>* tables, std::string* error);

// Builds one archive file from its description; version_override (when not 0) replaces the
// description's version. The file is written whole beside its place and renamed over it.
bool ct_describe_build_file(const nlohmann::ordered_json& description, const ct_tag_names& names,
                            uint16_t version_override, const std::string& path, std::string* error);

// Builds every archive of a several-archive description under root (directories are made).
bool ct_describe_build_tree(const nlohmann::ordered_json& description, const ct_tag_names& names,
                            uint16_t version_override, const std::string& root, std::string* error);

// The description of an archive file. Tables of a known layout are shown by their fields when
// that reproduces their bytes exactly; others (and every table with raw) as hex.
bool ct_describe_dump(const std::string& path, bool raw, nlohmann::ordered_json* out, std::string* error);

// Adds the named tags of a kernel server configuration file to names.
bool ct_describe_kernel_tags(const std::string& config_path, ct_tag_names* names,
                             std::string* error);
