// Reading and moving the parameter rows of an EXEC.
#include "core/handlers/exec_rows.h"

#include "core/backend/backend_layout.h"
#include "core/protocol/svda_wire.h"

bool read_rows(SVDA* params, le_reader& in, int32_t rows, std::vector<long_text>* long_rows) {
  for (int32_t row = 0; row < rows; ++row) {
    int32_t column = -1;
    if (decode_row(params, in, row, &column) != 0) return false;
    if (column >= 0 && long_rows) long_rows->push_back({row, column});
  }
  return true;
}

bool decode_exec_rows(SVDA* params, le_reader& in, int32_t sent, bool call_without_rows, exec_rows_read* out) {
  out->sent = sent;
  out->cut = sent > params->capacity;
  out->rows = out->cut ? params->capacity : sent;
  params->rows = out->rows;
  if (call_without_rows && out->rows > 0) {
    // The request holds no row to decode: every parameter of that one row goes to the driver as
    // NULL.
    for (int32_t k = 0; k < params->count; ++k) svda_ind_set(params, params->var[k], 0, -1);
    return true;
  }
  return read_rows(params, in, out->rows, &out->long_rows) && (out->cut || in.left() == 0);
}

std::vector<int32_t> compact_rows(SVDA* params, int32_t rows, const std::vector<long_text>& long_rows) {
  std::vector<int32_t> origin;
  size_t next_long = 0;
  for (int32_t r = 0; r < rows; ++r) {
    if (next_long < long_rows.size() && long_rows[next_long].row == r) {
      ++next_long;
      continue;
    }
    if (static_cast<int32_t>(origin.size()) != r) svda_move_values(params, static_cast<int32_t>(origin.size()), r);
    origin.push_back(r);
  }
  return origin;
}

void spread_rows(SVDA* params, const std::vector<int32_t>& origin, int32_t rows) {
  // Last first: each row moves to a row at or after its own.
  for (size_t k = origin.size(); k-- > 0;)
    if (origin[k] != static_cast<int32_t>(k)) svda_move_values(params, origin[k], static_cast<int32_t>(k));
  std::vector<bool> ran(static_cast<size_t>(rows), false);
  for (int32_t r : origin) ran[static_cast<size_t>(r)] = true;
  for (int32_t r = 0; r < rows; ++r)
    if (!ran[static_cast<size_t>(r)])
      for (int32_t c = 0; c < params->count; ++c)
        if (params->var[c].direction != SVDA_DIR_INPUT) svda_ind_set(params, params->var[c], r, -1);
}

kept_rows::~kept_rows() { svda_destroy(copy_); }

bool kept_rows::keep(const SVDA* params, int32_t rows) {
  if (copy_) return true;
  copy_ = svda_clone(params);
  if (!copy_ || svda_alloc_rows(copy_, rows) != 0) return false;
  return svda_copy_values(copy_, params, rows) == 0;
}

void kept_rows::restore(SVDA* params, int32_t rows) const {
  if (copy_) svda_copy_values(params, copy_, rows);
}

int32_t put_back_rows(exec_block& block, bool call, const std::vector<long_text>& long_rows) {
  // A call's outputs that the back-end holds in buffers of its own become their rows' values
  // while each row is still where it ran, so that they move with their rows below.
  const auto ready = sv_layout_current().ready_output_rows;
  if (call && ready) ready(block.params, block.runnable);
  // The request's rows would undo a call's outputs.
  const bool spread = call && !block.origin.empty();
  if (spread) spread_rows(block.params, block.origin, block.rows);
  else block.original.restore(block.params, block.rows);
  block.params->rows = block.rows;
  if (long_rows.empty()) return block.rows;
  // Registered clients receive the rows that ran, never a cut one.
  if (!spread) compact_rows(block.params, block.rows, long_rows);
  return block.runnable;
}
