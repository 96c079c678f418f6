// Fuzz target over opening a damaged data file: any bytes open to a refusal or to a table whose
// records and fields read within the file, in record order.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/xbase/xbase.h"
#include "tests/fuzz/fuzz_files.h"

namespace {
XbaseSettings settings;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xbase_init(&settings);
  settings.auto_open_index = false;
  settings.lock_wait_ms = 0;
  xbase_error_silence(1);
  // A small sound table of every field type is the corpus's starting point.
  if (const char* seeds = std::getenv("FUZZ_SEED_DIR")) {
    const std::string seed = std::string(seeds) + "/seed.dbf";
    std::remove(seed.c_str());
    if (XbaseData* d = xbase_create(&settings, seed.c_str(),
                                    {{"NAME", 'C', 10, 0}, {"VAL", 'N', 8, 2}, {"R", 'F', 11, 5},
                                     {"AT", 'D', 8, 0}, {"OK", 'L', 1, 0}})) {
      for (int i = 0; i < 3; ++i) {
        xbase_blank(d);
        xbase_assign(xbase_field(d, "NAME"), "row" + std::to_string(i));
        xbase_assign(xbase_field(d, "AT"), "20260115");
        xbase_assign(xbase_field(d, "OK"), "T");
        xbase_append(d);
      }
      xbase_close(d);
    }
    last_xbase_error_code = 0;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_write("t.dbf", data, size);
  XbaseData* d = xbase_open(&settings, path.c_str());
  last_xbase_error_code = 0;
  if (!d) return 0;
  const int fields = xbase_field_count(d);
  int visited = 0;
  for (int rc = xbase_top(d); rc == 0 && visited < 64; rc = xbase_skip(d, 1), ++visited) {
    for (int i = 1; i <= fields; ++i) {
      XbaseField* f = xbase_field_at(d, i);
      if (!f) std::abort();
      const std::string text = xbase_field_text(f);
      if (int(text.size()) != xbase_field_width(f)) std::abort();
      xbase_field_double(f);
      xbase_field_true(f);
    }
    xbase_deleted(d);
  }
  last_xbase_error_code = 0;
  xbase_bottom(d);
  xbase_go(d, xbase_record_count(d) + 1);
  last_xbase_error_code = 0;
  xbase_close(d);
  last_xbase_error_code = 0;
  return 0;
}
