// Fuzz target over the ini settings: any file loads into sections whose names keep their bound,
// its code lists parse, and one key is read and written back straight in the file.
#include <cstdlib>
#include <string>

#include "core/aliases/ini_settings.h"
#include "tests/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VQAPP", fuzz_dir().c_str(), 1);
  setenv("VQROOT", fuzz_dir().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_write(INI_FILE_NAME, data, size);
  if (ini_load(INI_FILE_NAME) != 0) std::abort();  // the file is there: it must load
  for (const char* name : {"XBS_ARCV", "ODBC", "Oracle", ""}) {
    const ini_section* s = ini_find_section(name);
    if (!s) continue;
    if (s->name.size() > INI_SECTION_NAME_MAX) std::abort();
    for (int key = 0; key < INI_KEY_COUNT; ++key)
      if (const char* v = ini_find_value(s, ini_key_name(key))) ini_parse_codes(v);
    ini_code_listed(s->fatal_codes, 2601);
    ini_code_listed(s->duplicate_keys, -1);
  }
  const std::string text(reinterpret_cast<const char*>(data), size < 300 ? size : 300);
  ini_parse_codes(text.c_str());

  char buffer[64];
  size_t length = sizeof buffer;
  if (ini_read_key(INI_FILE_NAME, "ODBC", "FatalErrorCodes", buffer, &length) == 1 && length >= sizeof buffer)
    std::abort();
  // Small inputs only: each write rewrites the whole file.
  if (size < 512) ini_write_key(INI_FILE_NAME, "Fuzz", "Key", "1");
  ini_free();
  return 0;
}
