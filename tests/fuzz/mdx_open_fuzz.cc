// Fuzz target over opening a damaged index file beside a sound data file: any bytes open to a
// refusal or to tags whose walks, seeks and one insertion end in a result, never outside the
// file's blocks.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/xbase/xbase.h"
#include "tests/fuzz/fuzz_files.h"

namespace {
XbaseSettings settings;
std::vector<uint8_t> table_bytes;  // the sound data file, written afresh for every input

void clear() { last_xbase_error_code = 0; }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xbase_init(&settings);
  settings.auto_open_index = false;
  settings.lock_wait_ms = 0;
  xbase_error_silence(1);
  const std::string path = fuzz_dir() + "/seed.dbf";
  XbaseData* d = xbase_create(&settings, path.c_str(), {{"NAME", 'C', 10, 0}, {"VAL", 'N', 8, 2}, {"AT", 'D', 8, 0}});
  if (!d) std::abort();
  for (int i = 0; i < 40; ++i) {
    xbase_blank(d);
    xbase_assign(xbase_field(d, "NAME"), "N" + std::to_string(i % 13));
    xbase_assign_double(xbase_field(d, "VAL"), i * 1.5 - 20);
    xbase_assign(xbase_field(d, "AT"), "202601" + std::to_string(10 + i % 20));
    if (xbase_append(d) != 0) std::abort();
  }
  // A valid index of three tags is the corpus's starting point.
  if (const char* seeds = std::getenv("FUZZ_SEED_DIR"))
    xbase_index_create(d, (std::string(seeds) + "/seed.mdx").c_str(),
                       {{"NAME", "NAME", "", 0, false}, {"VAL", "VAL", "", 0, false},
                        {"AT", "DTOS(AT)+NAME", "", 0, false}});
  xbase_close(d);
  clear();
  std::ifstream in(path, std::ios::binary);
  table_bytes.assign(std::istreambuf_iterator<char>(in), {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_write("t.dbf", table_bytes.data(), table_bytes.size());
  const std::string mdx = fuzz_write("t.mdx", data, size);
  XbaseData* d = xbase_open(&settings, path.c_str());
  if (!d) std::abort();
  if (xbase_index_open(d, mdx.c_str())) {
    for (XbaseTag* tag = xbase_tag_first(d); tag; tag = xbase_tag_next(d, tag)) {
      xbase_tag_select(d, tag);
      int steps = 0;
      for (int rc = xbase_top(d); rc == 0 && steps < 64; rc = xbase_skip(d, 1)) ++steps;
      clear();
      steps = 0;
      for (int rc = xbase_bottom(d); rc == 0 && steps < 64; rc = xbase_skip(d, -1)) ++steps;
      clear();
      xbase_seek(d, "N1");
      clear();
      xbase_seek_double(d, 3.0);
      clear();
    }
    // One insertion through every tag of the damaged file.
    xbase_tag_select(d, nullptr);
    xbase_blank(d);
    xbase_assign(xbase_field(d, "NAME"), "NEW");
    xbase_append(d);
    clear();
  }
  clear();
  xbase_close(d);
  clear();
  return 0;
}
