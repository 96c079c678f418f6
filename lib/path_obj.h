// Path objects: a parsed path name with node, device, directory, name and name pattern kept apart,
// {NAME} placeholders expanded from the environment, and the native path text composed only when a
// file is opened, created, searched or deleted; around them the suite's file-system operations.
//
// Accepted forms: the host's own (a/b, /a/b), drive and device prefixes (E:\a, DKA0:/a), the
// two-slash network form (\\host\share, //host/share), node prefixes (a!b!/x, NODE::DEV:[A.B]F),
// and bracketed directories ([USERS.LOG], [.SUB], [-], []).
// On this host the native text is '/'-separated: a device is parsed and kept but written nowhere,
// and a node is written as a leading "//node".
// path_copy, path_add_dir, path_set_extension, path_fopen, path_rmdir, path_create_file, path_stat,
// path_exists, env_get and the helpers from path_date_text to current_drive are kept for the
// library's other users; none of the historians calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct os_find;

constexpr std::uint32_t PATH_MAGIC = 0x4E50;

struct path_obj {
  char node[64];
  char device[64];
  char directory[256];  // '/' as separator; a leading '/' marks it rooted
  char name[128];
  char name_pattern[128];
  char extension[16];
  char extension_pattern[16];
  std::uint32_t packed_time;  // last-write time of the entry last found or stat'ed (see below)
  std::uint32_t size;         // low 32 bits of that entry's size
  std::int32_t kind;          // -1 not determined, 0 file, 1 directory
  std::uint32_t magic;        // PATH_MAGIC while valid
  os_find* find;              // directory search in progress, or none
  bool cut;                   // some text did not fit its field and was cut
};

// Packed time: bits 26-31 year - 1980, 22-25 month, 17-21 day, 12-16 hour, 6-11 minute, 0-5 second.
std::uint32_t path_pack_time(int year, int month, int day, int hour, int minute, int second);

path_obj* path_new();
path_obj* path_copy(const path_obj* p);
void path_free(path_obj* p);
path_obj* path_parse(path_obj* p, const char* text);
path_obj* path_set_dir(path_obj* p, const char* text);
void path_add_dir(path_obj* p, const char* text);
path_obj* path_append(path_obj* p, const path_obj* second);
void path_set_name(path_obj* p, const char* text);
void path_set_pattern(path_obj* p, const char* text);
void path_set_node(path_obj* p, const char* text);
void path_set_device(path_obj* p, const char* text);
void path_set_extension(path_obj* p, const char* text);
void path_set_type(path_obj* p, const char* extension);
path_obj* path_cwd(path_obj* p);

// Native path text. The buffer form writes at most size - 1 characters and returns the full
// length (a result >= size means it was cut), or -1 for a bad object.
int path_native(const path_obj* p, char* output, std::size_t size);
std::string path_native(const path_obj* p);

std::FILE* path_fopen(const path_obj* p, const char* mode);
int path_mkdirs(const path_obj* p);  // every missing directory of the path; the name is ignored
int path_rmdir(const path_obj* p);
int path_create_file(const path_obj* p);  // an existing file is truncated to empty
int path_delete(const path_obj* p);

// Directory search over the object's directory with its name pattern ("*.*" when empty); each
// entry found goes into name, kind, packed time and size.
int path_find_first(path_obj* p);
int path_find_next(path_obj* p);
void path_find_close(path_obj* p);

int path_stat(path_obj* p);          // kind 1, 0 or -1, with time and size
int path_exists(const path_obj* p);  // -1 missing; else 0 directory/hidden/system, 1 read-only, 3 file

// The first directory of the list (',' or ';' separated; VQPATH when none) under which the
// relative path exists, as a new object; none when there is none.
path_obj* path_search(const char* list, const char* relative);

// Native text of the relative path resolved against base (or the current directory).
std::string path_join(const char* base, const char* relative);

// {NAME} placeholders replaced by environment values; at most size - 1 characters are written.
// Returns the length written, or -1 when something did not fit or a placeholder named a missing
// or empty variable and strict is set (the output then holds the best effort).
int env_expand(const char* text, char* output, std::size_t size, bool strict = false);
// The variable's value in buffer, or none when missing, size < 1 or the value does not fit.
char* env_get(const char* name, char* buffer, std::size_t size);

// The packed time as MM?DD?YY (year less 1980) or HH?MM?SS, positions 2 and 5 left as they are;
// -1 when size < 9, else the packed time.
std::int64_t path_date_text(const path_obj* p, char* output, std::size_t size);
std::int64_t path_time_text(const path_obj* p, char* output, std::size_t size);

void path_split_name(const char* text, std::string* base, std::string* extension);
std::string cwd_text();
void path_upper(char* text);
int path_is_rooted(const char* text);
int current_drive();
void sleep_ms(std::uint32_t milliseconds);
