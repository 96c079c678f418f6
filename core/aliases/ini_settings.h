// The "vidud.ini" settings: per-product sections holding lists of back-end error codes (fatal for
// an alias, or meaning a duplicate key) and a few switches. The whole file is loaded into section
// records at the first OPEN; one key can also be read or added straight in the file.
//
// The file is looked for in {VQAPP}, then in {VQROOT}/bin; the first that opens is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/ini_file.h"

struct SVSESS;

inline constexpr const char* INI_FILE_NAME = INI_SETTINGS_FILE;
inline constexpr size_t INI_SECTION_NAME_MAX = 63;  // longer names are cut
inline constexpr size_t INI_LINE_PIECE = 255;       // a longer line is read in pieces of this size

// The known keys; their order is their number.
enum ini_key : int {
  INI_ILLEGAL_DUPLICATE_KEY = 0,  // code list
  INI_FATAL_ERROR_CODES = 1,      // code list
  INI_SQL_DESC_REQUIRED = 2,      // text
  INI_DESTRUCTIVE_COMMITS = 3,
  INI_SINGLE_THREAD_SELECT = 4,
  INI_READ_ONLY_SELECT = 5,
  INI_SINGLE_DATA_SOURCE = 6,
  INI_KEY_COUNT = 7,
};
// The key's name as the table writes it ("FatalErrorCodes").
const char* ini_key_name(int key);

// One entry of a code list.
enum class ini_code_kind { number, number_range, text, text_range };
struct ini_code {
  ini_code_kind kind;
  int32_t low = 0;  // number, or range bounds in order
  int32_t high = 0;
  std::string text;       // text, or the lower text of a range
  std::string text_high;  // upper text of a range (order without regard to case)
};
using ini_code_list = std::vector<ini_code>;

// What the loader passed over in a section that a user most likely meant: a key line whose key is
// none of the known ones (the text before its '='), or a FatalErrorCodes entry that is no code.
enum class ini_note_kind { unknown_key, not_a_code };
struct ini_note {
  ini_note_kind kind;
  std::string text;
};

struct ini_section {
  std::string name;  // at most INI_SECTION_NAME_MAX characters
  ini_code_list duplicate_keys;  // IllegalDuplicateKey
  ini_code_list fatal_codes;     // FatalErrorCodes
  std::vector<std::pair<std::string, std::string>> values;  // text keys, in file order
  std::vector<ini_note> notes;                              // in file order
};

// Reads the file into fresh settings (replacing any loaded ones): 0, or -1 when it cannot be
// opened (the loaded settings are then left as they were).
int ini_load(const char* file_name);
void ini_free();
bool ini_loaded();

// The last section of that exact name (case counts) in the file, or none.
const ini_section* ini_find_section(const char* name);
// The value of the key's last line in the section (key compared without regard to case), or none.
const char* ini_find_value(const ini_section* section, const char* key);
// A switch's value: 1 for "TRUE" in any case, or the one-character values '1', 'T', 't'; 0
// otherwise or for none.
int ini_is_true(const char* value);
// Whether a number entry equals the code or a number range holds it; texts are not considered.
bool ini_code_listed(const ini_code_list& list, int32_t code);
// Whether a text entry or text range of the list holds the text (a "SQLSTATE(native)" of the
// last database error): an entry with "(" equals the whole text, one without it the text's part
// before its "("; a range holds every text from its lower text up to any beginning with its upper
// one; case is ignored. Number entries are not considered.
bool match_value_list(const ini_code_list& list, const char* text);
// The entries of one code-list value, in the order written.
ini_code_list ini_parse_codes(const char* value);
// The entries of a code-list value that are none of: a signed decimal number within 32 bits, two
// such joined by a word beginning with TO, a quoted text of letters, digits and "()+-", two such
// joined by TO. Entries are split at commas outside quotes and trimmed; empty ones are passed over.
std::vector<std::string> ini_entries_not_codes(const char* value);

// The file the settings were last loaded from (empty before a load).
const std::string& ini_loaded_path();
// Logs, when the log is on, one line for each note of the section, the first time a section of
// that name is taken in this run (a reload after a write does not repeat them).
void ini_log_notes(const ini_section* section);

// The name of the section a new back-end session takes: the one the back-end names for it (the
// data source's product, so that every alias on one product shares its settings), else the
// task's own name.
std::string ini_section_name(const char* task_name, SVSESS* connection);

// A holder of a section pointer (an alias's section) that a reload keeps valid: after every load
// each bound pointer is re-pointed to the section of the same name in the new settings, or none.
void ini_bind(const ini_section** holder);
void ini_unbind(const ini_section** holder);

// One key straight from the file. The section is the first line "[name..." whose text after '['
// begins with the name (without regard to case); the key the first line of that section that
// begins with it and holds '='. The value is the text after the first '=' to the line end, cut to
// length - 1 characters and terminated; *length becomes the characters stored. 1 found, else 0.
int ini_read_key(const char* file_name, const char* section, const char* key, char* buffer, size_t* length);
// Adds "key=value" as the last line of the section, or the section and the line at the end of
// the file when the section is missing; nothing when the section already has the key. The new
// text goes to a new file that replaces the old one by a rename, so a failure never leaves a
// half-written file. Loaded settings are reloaded. 1 written, else 0.
int ini_write_key(const char* file_name, const char* section, const char* key, const char* value);
