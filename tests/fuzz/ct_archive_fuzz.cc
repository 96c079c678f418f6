// Fuzz target over the CT archive reader: any file opens, selects, finds and reads its tables to
// a code, never past a buffer.
#include <cstdlib>
#include <vector>

#include "lib/ct_archive.h"
#include "tests/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_write("a.ct", data, size);
  ct_handle h;
  if (ct_open(&h, fuzz_dir().c_str(), "a.ct") != CT_OK) return 0;
  const uint32_t tables = h.table_count < 64 ? h.table_count : 64;
  for (uint32_t i = 0; i <= tables; ++i) {
    if (ct_select(&h, i) != CT_OK) continue;
    // Bounded reads: a header or records larger than this are refused as too small a buffer.
    std::vector<uint8_t> buffer(4096);
    ct_read_header(&h, buffer);
    const uint32_t records = h.table.record_count < 16 ? h.table.record_count : 16;
    for (uint32_t r = 0; r <= records; ++r) ct_read_record(&h, buffer, r);
    ct_read_records(&h, buffer, 0, 2);
  }
  ct_find_table(&h, "ALIAS");
  const uint32_t type = 304;
  ct_find_table_typed(&h, nullptr, &type, 1);
  ct_close(&h);
  return 0;
}
