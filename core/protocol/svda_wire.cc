// Encoders and decoders of the descriptor, column-name and row wire forms.
#include "core/protocol/svda_wire.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr size_t kColumnBytes = 8;  // type, width, attributes and length of one request column

bool has_buffers(const SVDA* d) {
  for (int32_t c = 0; c < d->count; ++c)
    if (d->var[c].data || d->var[c].ind || d->var[c].conv) return true;
  return false;
}

// The columns of a request descriptor into d (count of them, count <= d->count). Over a described
// character column a text never needs more than the column's length and its NUL: a wider one is
// narrowed to that, so that the buffers follow the database and not what a request announces.
bool read_columns(le_reader& in, SVDA* d, uint16_t count, bool described) {
  for (uint16_t c = 0; c < count; ++c) {
    uint16_t type, width, attributes, sql_len;
    if (!in.u16(type) || !in.u16(width) || !in.u16(attributes) || !in.u16(sql_len)) return false;
    if (type == SVDA_MESSAGE && width == 0) return false;  // no room even for the NUL
    svda_var& v = d->var[c];
    const bool character = described && (v.sql_class & 0xFF) == SVDA_CLASS_CHARACTER && v.sql_len > 0;
    if (type == SVDA_MESSAGE && character && width > v.sql_len + 1u) width = static_cast<uint16_t>(v.sql_len + 1u);
    v.type = type;
    v.width = width;
    if (v.direction == SVDA_DIR_UNKNOWN) v.direction = static_cast<int16_t>((attributes >> 8) & 0x0F);
    if ((attributes & 0xFF) != 0) v.sql_class = static_cast<int16_t>(attributes & 0xFF);
    if (sql_len != 0) v.sql_len = sql_len;
  }
  return true;
}

}  // namespace

int decode_descriptor(le_reader& in, SVDA*& d) {
  uint16_t capacity = 0, count = 0;
  if (!in.u16(capacity)) return SVDA_WIRE_BAD;
  if (capacity == 0) return 0;
  if (!in.u16(count)) return SVDA_WIRE_BAD;
  if (d) {
    if (count > d->count || has_buffers(d)) return SVDA_WIRE_BAD;
    return read_columns(in, d, count, true) ? capacity : SVDA_WIRE_BAD;
  }
  if (count > SVDA_MAX_COLUMNS) return SVDA_WIRE_BAD;
  // A body too short for the columns it announces is refused before anything is allocated for
  // them: a few bytes must not make room for 32767 columns.
  if (in.left() < size_t(count) * kColumnBytes) return SVDA_WIRE_BAD;
  SVDA* made = svda_new(count);
  if (!made) return SVDA_WIRE_NOMEM;
  if (!read_columns(in, made, count, false)) {
    svda_destroy(made);
    return SVDA_WIRE_BAD;
  }
  d = made;
  return capacity;
}

bool encode_descriptor(const SVDA* d, wire_writer& out) {
  if (!d) return out.u16(0);
  out.u16(static_cast<uint16_t>(d->count));
  for (int32_t c = 0; c < d->count; ++c) {
    const svda_var& v = d->var[c];
    out.u16(v.type);
    out.u16(v.width);
    out.u16(static_cast<uint16_t>(v.sql_class));
    out.u16(v.sql_len);
    out.text(std::string_view(v.name, strnlen(v.name, SVDA_NAME_CAP - 1)));
  }
  return !out.failed;
}

size_t descriptor_encoded_size(const SVDA* d) {
  size_t n = 2;
  if (!d) return n;
  for (int32_t c = 0; c < d->count; ++c) n += strnlen(d->var[c].name, SVDA_NAME_CAP - 1) + 9;
  return n;
}

int decode_row(SVDA* d, le_reader& in, int32_t row, int32_t* too_long) {
  if (!d || row < 0 || row >= d->capacity) return SVDA_WIRE_BAD;
  const size_t count = static_cast<size_t>(d->count);
  if (in.left() < count) return SVDA_WIRE_BAD;
  const uint8_t* flags = in.here();
  in.skip(count);
  for (size_t c = 0; c < count; ++c) {
    svda_var& v = d->var[c];
    if (flags[c] > 3 || !v.data) return SVDA_WIRE_BAD;
    int32_t indicator = flags[c] - 1;
    if (indicator > 0) indicator = v.width;
    svda_ind_set(d, v, row, v.direction == SVDA_DIR_OUTPUT ? 0 : indicator);
    uint8_t* value = svda_value_at(v, row);
    if (indicator < 0) {
      std::memset(value, 0, v.width);
      continue;
    }
    if (v.type == SVDA_MESSAGE) {
      std::string_view text;
      if (!in.text(text) || v.width == 0) return SVDA_WIRE_BAD;
      const size_t n = std::min<size_t>(text.size(), v.width - 1u);
      if (too_long && *too_long < 0) {
        const size_t last = text.find_last_not_of(' ');  // blanks beyond the column are padding
        if (last != std::string_view::npos && last >= n) *too_long = static_cast<int32_t>(c);
      }
      std::memcpy(value, text.data(), n);
      std::memset(value + n, 0, v.width - n);
    } else if (!in.bytes(value, v.width)) {
      return SVDA_WIRE_BAD;
    }
  }
  return 0;
}

int decode_column_names(SVDA* d, le_reader& in) {
  if (!d) return SVDA_WIRE_BAD;
  for (int32_t c = 0; c < d->count; ++c) {
    std::string_view name;
    if (!in.text(name)) return SVDA_WIRE_BAD;
    svda_set_name(d, d->var[c], name);
  }
  return 0;
}

bool encode_rows(wire_writer& out, const SVDA* d, int32_t n) {
  if (n <= 0) return !out.failed;
  if (!d || n > d->capacity) return false;
  const size_t count = static_cast<size_t>(d->count);
  for (int32_t r = 0; r < n; ++r) {
    uint8_t* flags = out.reserve(count);
    if (!flags) return false;
    for (size_t c = 0; c < count; ++c) {
      const svda_var& v = d->var[c];
      const bool text = v.type == SVDA_MESSAGE;
      if (v.direction == SVDA_DIR_INPUT) {
        flags[c] = 3;
        continue;
      }
      int32_t indicator = svda_ind_get(d, v, r);
      if (!text && indicator > 0) indicator = 0;
      // A text column of width 0 has no room even for the empty text: it goes as NULL.
      if (indicator < 0 || (text && v.width == 0)) {
        flags[c] = 0;
        continue;
      }
      if (!v.data) return false;
      flags[c] = indicator > 0 ? 2 : 1;
      const uint8_t* value = svda_value_at(v, r);
      if (text) {
        // Up to its NUL, but never past the width: an unterminated buffer is cut at width - 1.
        const size_t len = strnlen(reinterpret_cast<const char*>(value), v.width - 1u);
        out.text(std::string_view(reinterpret_cast<const char*>(value), len));
      } else {
        out.bytes(value, v.width);
      }
    }
    if (out.failed) return false;
  }
  return true;
}

bool encode_output_rows(wire_writer& out, const SVDA* d, int32_t n) { return encode_rows(out, d, n); }

uint64_t rows_encoded_size(const SVDA* d, int32_t n) {
  if (!d || n <= 0) return 0;
  uint64_t per_row = static_cast<uint64_t>(d->count);
  for (int32_t c = 0; c < d->count; ++c) per_row += d->var[c].width;
  return per_row * static_cast<uint64_t>(n);
}
