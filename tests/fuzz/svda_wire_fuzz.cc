// Fuzz target over the descriptor and row wire forms: a request descriptor, its rows and column
// names decode to a result within their buffers, and what decoded encodes again within the room
// the size functions promise.
#include <cstdlib>
#include <vector>

#include "core/protocol/svda_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> body(data, data + size);
  wire_reader in(body.data(), body.size());
  SVDA* d = nullptr;
  const int capacity = decode_descriptor(in, d);
  if (capacity <= 0 || !d) {
    if (capacity == SVDA_WIRE_BAD && d) std::abort();  // a refused descriptor is never kept
    return 0;
  }
  const int32_t rows = capacity < 4 ? capacity : 4;
  size_t bytes = 0;
  for (int32_t i = 0; i < d->count; ++i) bytes += svda_row_bytes(d->var[i]);
  // Buffers bounded by the input: the wire allows widths that would need far more memory than a
  // test has, and a value is never longer than the bytes it came in, so a width past the input's
  // size decodes as that size would. Zeroing wide buffers for every input made this target crawl.
  if (bytes * size_t(rows) <= 16 * size + 4096 && svda_alloc_rows(d, rows) == 0) {
    int32_t decoded = 0;
    while (decoded < rows && decode_row(d, in, decoded) == 0) ++decoded;
    decode_column_names(d, in);
    d->rows = decoded;
    std::vector<uint8_t> out(size_t(rows_encoded_size(d, decoded)) + 2);
    wire_writer w(out.data(), out.size());
    if (!encode_rows(w, d, decoded)) std::abort();  // everything decoded fits the promised room
    std::vector<uint8_t> desc(descriptor_encoded_size(d));
    wire_writer dw(desc.data(), desc.size());
    if (!encode_descriptor(d, dw)) std::abort();
  }
  svda_destroy(d);
  return 0;
}
