// Descriptor records: creation, heap and pool row buffers (sv_alloc_rows, for every layout: the
// indicator width comes from the descriptor's layout), row copies and clones.
#include "core/backend/svda.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/backend/backend.h"
#include "core/backend/row_pool.h"

namespace {

// The entries start right after the header, aligned for them.
constexpr size_t kHeaderBytes = (sizeof(SVDA) + alignof(svda_var) - 1) / alignof(svda_var) * alignof(svda_var);

// True with the product in out when a * b fits in 64 bits; false on overflow.
bool checked_mul(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// rows * per_row bytes as a size_t, or 0 when it does not fit.
size_t block_bytes(int32_t rows, size_t per_row) {
  // A negative row count or an overflowing product gives 0, which zalloc turns into nullptr, so an
  // impossible size surfaces as a refused allocation; 3 rows of 11 bytes give 33.
  uint64_t n = 0;
  if (rows < 0 || !checked_mul(static_cast<uint64_t>(rows), per_row, n)) return 0;
  if (n > std::numeric_limits<size_t>::max()) return 0;
  return static_cast<size_t>(n);
}

// rows * per_row, or SIZE_MAX when the product does not fit (the pool then refuses it).
size_t pool_bytes(int32_t rows, size_t per_row) {
  // rows is not checked for a negative value here; sv_alloc_rows has already required rows >= 1
  // before calling.
  uint64_t n = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(rows), static_cast<uint64_t>(per_row), &n) ||
      n > std::numeric_limits<size_t>::max())
    return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(n);
}

// Pool buffers go back to the pool only through sv_pool_reset, so only heap blocks are freed here;
// null pointers are skipped.
void free_unless_pooled(void* p) {
  if (p && !sv_pool_owns(p)) std::free(p);
}

}  // namespace

// Header and entries share one zeroed block, so one mem_free in svda_destroy releases both;
// zeroing leaves capacity and rows at 0 and every buffer pointer null, and count 0 still gets a
// header-sized block.
SVDA* svda_new_in(const sv_layout& layout, int32_t count) {
  if (count < 0 || count > SVDA_MAX_COLUMNS) return nullptr;
  auto* block = static_cast<uint8_t*>(zalloc(kHeaderBytes + sizeof(svda_var) * static_cast<size_t>(count)));
  if (!block) return nullptr;
  auto* d = reinterpret_cast<SVDA*>(block);
  d->layout = &layout;
  d->count = count;
  d->var = reinterpret_cast<svda_var*>(block + kHeaderBytes);
  return d;
}

SVDA* svda_new(int32_t count) { return svda_new_in(sv_layout_current(), count); }

// Width 4 and SQL length 10 give 11 bytes per row.
size_t svda_row_bytes(const svda_var& v) { return static_cast<size_t>(std::max(v.width, v.sql_len)) + 1; }

int svda_alloc_rows(SVDA* d, int32_t rows) {
  if (!d || rows < 1 || rows > sv_layout_max_rows(*d->layout)) return HSMEMORY;
  // When rows fit the capacity, buffers already present are kept and only missing ones are
  // allocated, so a smaller request keeps the larger buffers.
  if (rows > d->capacity) svda_free_rows(d);  // buffers made for fewer rows cannot be kept
  for (int32_t c = 0; c < d->count; ++c) {
    svda_var& v = d->var[c];
    if (!v.data) v.data = static_cast<uint8_t*>(zalloc(block_bytes(rows, svda_row_bytes(v))));
    if (!v.ind) v.ind = zalloc(block_bytes(rows, d->layout->indicator_bytes));
    // A failure releases every buffer of the descriptor, including ones kept from an earlier call,
    // not only those just allocated.
    if (!v.data || !v.ind) {
      svda_free_rows(d);
      d->capacity = 0;
      return HSMEMORY;
    }
  }
  // Set only once every entry holds both a data and an indicator buffer.
  d->capacity = rows;
  return 0;
}

// Conversion buffers are released here too, though the core never allocates them.
void svda_free_rows(SVDA* d) {
  if (!d) return;
  for (int32_t c = 0; c < d->count; ++c) {
    svda_var& v = d->var[c];
    free_unless_pooled(v.data);
    free_unless_pooled(v.conv);
    free_unless_pooled(v.ind);
    v.data = nullptr;
    v.conv = nullptr;
    v.ind = nullptr;
  }
}

// Bounds are checked against capacity, not against rows; only width bytes move, so the spare bytes
// past width in a row stay as they were.
int svda_move_values(SVDA* d, int32_t to, int32_t from) {
  if (!d || to < 0 || from < 0 || to >= d->capacity || from >= d->capacity) return -1;
  if (to == from) return 0;
  const size_t ib = d->layout->indicator_bytes;
  for (int32_t c = 0; c < d->count; ++c) {
    svda_var& v = d->var[c];
    if (v.data) std::memmove(svda_value_at(v, to), svda_value_at(v, from), v.width);
    if (v.ind) {
      auto* ind = static_cast<uint8_t*>(v.ind);
      std::memmove(ind + size_t(to) * ib, ind + size_t(from) * ib, ib);
    }
  }
  return 0;
}

// The second to == from check keeps the conversion copy from running when svda_move_values
// returned 0 without moving anything.
int svda_copy_row(SVDA* d, int32_t to, int32_t from) {
  if (svda_move_values(d, to, from) != 0) return -1;
  if (to == from) return 0;
  for (int32_t c = 0; c < d->count; ++c) {
    svda_var& v = d->var[c];
    if (v.conv) std::memmove(svda_conv_at(v, to), svda_conv_at(v, from), v.sql_len);
  }
  return 0;
}

// a != b here, so the two ranges each swap_at exchanges never overlap; a null buffer is skipped.
int svda_swap_rows(SVDA* d, int32_t a, int32_t b) {
  if (!d || a < 0 || b < 0 || a >= d->capacity || b >= d->capacity) return -1;
  if (a == b) return 0;
  auto swap_at = [](void* base, size_t size, int32_t x, int32_t y) {
    if (!base) return;
    auto* p = static_cast<uint8_t*>(base);
    std::swap_ranges(p + size_t(x) * size, p + size_t(x) * size + size, p + size_t(y) * size);
  };
  for (int32_t c = 0; c < d->count; ++c) {
    svda_var& v = d->var[c];
    swap_at(v.data, v.width, a, b);
    swap_at(v.ind, d->layout->indicator_bytes, a, b);
    swap_at(v.conv, v.sql_len, a, b);
  }
  return 0;
}

// Each entry's type, widths, name and word values are copied, but its buffer pointers are cleared
// so that freeing the clone never frees the original's buffers; because capacity is copied,
// svda_alloc_rows up to that capacity allocates fresh buffers without freeing first.
SVDA* svda_clone(const SVDA* d) {
  if (!d) return nullptr;
  SVDA* n = svda_new_in(*d->layout, d->count);
  if (!n) return nullptr;
  n->capacity = d->capacity;
  for (int32_t c = 0; c < d->count; ++c) {
    n->var[c] = d->var[c];
    n->var[c].data = nullptr;
    n->var[c].conv = nullptr;
    n->var[c].ind = nullptr;
  }
  return n;
}

// Every width is compared before anything is copied, so a -1 leaves the target unchanged.
int svda_copy_values(SVDA* to, const SVDA* from, int32_t rows) {
  if (!to || !from || rows < 0 || rows > to->capacity || rows > from->capacity || to->count != from->count) return -1;
  for (int32_t c = 0; c < from->count; ++c)
    if (from->var[c].width != to->var[c].width) return -1;
  for (int32_t c = 0; c < from->count; ++c) {
    const svda_var& a = from->var[c];
    svda_var& b = to->var[c];
    // Values stand width bytes apart, so one memcpy of rows * width moves them all; an entry with
    // a null data buffer on either side keeps its data but still gets its indicators.
    if (a.data && b.data && rows > 0) std::memcpy(b.data, a.data, static_cast<size_t>(rows) * a.width);
    // Indicators go through the getter and setter, so the two descriptors may use different
    // indicator widths.
    for (int32_t r = 0; r < rows; ++r) svda_ind_set(to, b, r, svda_ind_get(from, a, r));
  }
  to->rows = rows;
  return 0;
}

void svda_destroy(SVDA* d) {
  svda_free_rows(d);
  mem_free(d);
}

// The row is not bounds-checked. An 8-byte indicator of 5,000,000,000 reads as INT32_MAX; any
// width other than 8 or 4 is read as 2 bytes.
int32_t svda_ind_get(const SVDA* d, const svda_var& v, int32_t row) {
  if (!v.ind) return 0;
  if (d->layout->indicator_bytes == 8) {
    int64_t x;
    std::memcpy(&x, static_cast<const uint8_t*>(v.ind) + size_t(row) * 8, 8);
    return static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
  }
  if (d->layout->indicator_bytes == 4) {
    int32_t x;
    std::memcpy(&x, static_cast<const uint8_t*>(v.ind) + size_t(row) * 4, 4);
    return x;
  }
  int16_t x;
  std::memcpy(&x, static_cast<const uint8_t*>(v.ind) + size_t(row) * 2, 2);
  return x;
}

void svda_ind_set(const SVDA* d, svda_var& v, int32_t row, int32_t value) {
  if (!v.ind) return;
  if (d->layout->indicator_bytes == 8) {
    const int64_t x = value;
    std::memcpy(static_cast<uint8_t*>(v.ind) + size_t(row) * 8, &x, 8);
    return;
  }
  if (d->layout->indicator_bytes == 4) {
    std::memcpy(static_cast<uint8_t*>(v.ind) + size_t(row) * 4, &value, 4);
    return;
  }
  // With 2-byte indicators 40000 is stored as 32767, while -1 stays -1.
  const auto x = static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
  std::memcpy(static_cast<uint8_t*>(v.ind) + size_t(row) * 2, &x, 2);
}

void svda_set_name(const SVDA* d, svda_var& v, std::string_view name) {
  // At most SVDA_NAME_CAP - 1 characters are copied, so the name always ends in a NUL; a
  // 40-character name with name_max 30 keeps 30 and zeroes the rest.
  const size_t n = std::min<size_t>({name.size(), d->layout->name_max, SVDA_NAME_CAP - 1});
  std::memcpy(v.name, name.data(), n);
  std::memset(v.name + n, 0, SVDA_NAME_CAP - n);
}

// Unlike svda_alloc_rows, a failure here releases nothing.
int sv_alloc_rows(SVDA* d, int32_t rows) {
  if (!d || rows < 1 || rows > sv_layout_max_rows(*d->layout)) return HSMEMORY;
  sv_pool_reset();
  if (rows > d->capacity) {
    svda_free_rows(d);  // buffers made for fewer rows cannot be kept
  } else {
    // Pool buffers from an earlier allocation are the pool's again after the reset.
    for (int32_t c = 0; c < d->count; ++c) {
      svda_var& v = d->var[c];
      if (v.data && sv_pool_owns(v.data)) v.data = nullptr;
      if (v.ind && sv_pool_owns(v.ind)) v.ind = nullptr;
    }
  }
  const size_t ib = d->layout->indicator_bytes;
  // One pool block holds every entry's indicators, entry c's at c * rows * ib: 4 rows, ib 2 and 3
  // entries give 24 bytes, entry 1 at offset 8.
  auto* indicators = static_cast<uint8_t*>(sv_pool_alloc(pool_bytes(rows, ib * static_cast<size_t>(d->count))));
  if (!indicators) {
    d->capacity = 0;
    return HSMEMORY;
  }
  for (int32_t c = 0; c < d->count; ++c) {
    svda_var& v = d->var[c];
    // An entry that kept a heap indicator buffer leaves its slice of the block unused.
    if (!v.ind) v.ind = indicators + static_cast<size_t>(c) * static_cast<size_t>(rows) * ib;
    if (!v.data) v.data = static_cast<uint8_t*>(sv_pool_alloc(pool_bytes(rows, svda_row_bytes(v))));
    if (!v.data) {
      d->capacity = 0;  // the entries already served keep their pool buffers
      return HSMEMORY;
    }
  }
  d->capacity = rows;
  return 0;
}
