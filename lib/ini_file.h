// Settings files of "[section]" headings and "key=value" lines, one key at a time straight on the
// file: where the file is, its lines, one key read, one key appended. The historian core's
// settings and a back-end's per-product keys both go through here; each names its sections and
// keys by one of the two rules below.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The historians' settings file: the core loads its sections (core/aliases/ini_settings) and a
// back-end reads and adds its per-product keys in it.
inline constexpr char INI_SETTINGS_FILE[] = "vidud.ini";

// The full path of the first of {VQAPP}, {VQROOT}/bin in which the file opens for reading, or
// empty when it opens in neither.
std::string ini_file_locate(const char* file_name);

// The file's lines without their ends (LF, CR LF or a lone CR); with a piece size, a longer line
// comes as several lines of that size. false when the file does not open.
bool ini_file_lines(const std::string& path, std::size_t piece, std::vector<std::string>* lines);

// How a section and a key are recognised; case never counts.
enum class ini_names {
  // A section line is '[' and a text that begins with the section name, and only the first one
  // counts; a key line begins with the key and holds '='; the value is all after the first '='.
  // Lines are read in pieces of 255 characters.
  leading,
  // The text between '[' and ']' and the text before '=' are the whole section name and key,
  // blanks round them aside; the value is taken without blanks round it. Every section of the
  // name is searched.
  whole,
};

// The value of the key in the section of the file: true, or false when the file does not open or
// the section or key is not there.
bool ini_file_read_key(const char* file_name, std::string_view section, std::string_view key, ini_names names,
                       std::string* value);

// Adds "key=value" after the last line that is not blank of the (first) section, or the section
// and the line at the end of the file when the section is missing; nothing when the section has
// the key already. The new text goes to a new file that is renamed over the old one, so a failure
// never leaves a half-written file; the file's other lines keep their own line ends, and the new
// ones take the file's first.
enum class ini_append { written, present, failed };
ini_append ini_file_append_key(const char* file_name, std::string_view section, std::string_view key,
                               std::string_view value, ini_names names);
