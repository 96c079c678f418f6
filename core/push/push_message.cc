// The push of logged rows to registered clients: the filter test and the push messages, built in
// a buffer of their own (never over the reply of the request being served).
#include "core/push/push_message.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/base/task_state.h"
#include "core/protocol/held_sends.h"
#include "core/protocol/svda_wire.h"
#include "core/push/push_values.h"
#include "core/sessions/push_links.h"
#include "lib/hs_envelope.h"
#include "lib/hs_names.h"
#include "lib/hs_send.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr uint32_t MESSAGE_MAX = HS_SINGLE_MAX;
constexpr uint16_t ROWS_MAX = 0xFFFF;

// One push message being filled: the head, then rows as they pass.
struct push_builder {
  std::vector<uint8_t>& buffer;
  const HSPREP* reg;
  size_t end = 0;        // bytes of the message so far
  uint16_t rows = 0;

  void begin() {
    wire_writer w(buffer.data(), PUSH_HEAD_BYTES);
    w.u32(reg->client_value);
    w.u32(reg->handle);
    w.u16(0);
    end = PUSH_HEAD_BYTES;
    rows = 0;
  }

  void send() const {
    if (rows == 0) return;
    buffer[8] = static_cast<uint8_t>(rows);
    buffer[9] = static_cast<uint8_t>(rows >> 8);
    const HSOPEN* session = reg->session;
    mbx_msg h;
    h.body = buffer.data();
    h.reply = vk_ref_unpack(session->client_mailbox);
    h.reserved = 0;
    h.code = HS_REGST;
    h.id = 0;
    if (end <= MESSAGE_MAX) h.size = h.length = static_cast<uint16_t>(end);
    hist_send(session->client_task, h.reply, h, static_cast<uint32_t>(end),
              end <= MESSAGE_MAX ? send_way::push : send_way::pieces);
  }

  // Appends row 0 of the staging descriptor; a row that would carry the message past its limit
  // goes out first in a message of its own making.
  void add(const SVDA* staging) {
    wire_writer w(buffer.data() + end, buffer.size() - end);
    if (!encode_rows(w, staging, 1)) return;
    const size_t row_bytes = static_cast<size_t>(w.pos - (buffer.data() + end));
    if (rows > 0 && (end + row_bytes > MESSAGE_MAX || rows == ROWS_MAX)) {
      // Send what came before, then move the new row behind a fresh head.
      std::vector<uint8_t> row(buffer.begin() + static_cast<std::ptrdiff_t>(end),
                               buffer.begin() + static_cast<std::ptrdiff_t>(end + row_bytes));
      send();
      begin();
      std::memcpy(buffer.data() + end, row.data(), row_bytes);
    }
    end += row_bytes;
    ++rows;
  }
};

// The bytes the push messages are built in, apart from the reply being served; grown to the
// largest message so far, never shrunk.
struct push_buffer {
  std::vector<uint8_t> bytes;
};

push_buffer& pushes() {
  static push_buffer b;
  return b;
}

// The rows of one "log " execution that pass one map's filter, staged in row 0 of the registered
// statement's result descriptor and encoded one by one.
void push_one(const push_map& map, const SVDA* params, int32_t rows, SVDA* staging, const SVDA* filter) {
  std::vector<uint8_t>& buffer = pushes().bytes;
  const auto row_max = static_cast<size_t>(rows_encoded_size(staging, 1));
  // Room for a full message and one more row to move, or for a single row larger than a message.
  const size_t need = std::max<size_t>(MESSAGE_MAX, PUSH_HEAD_BYTES + row_max) + row_max;
  if (buffer.size() < need) buffer.resize(need);
  // Result columns that no entry feeds are sent as NULL.
  std::vector<bool> fed(static_cast<size_t>(staging->count), false);
  for (const push_entry& e : map.entries) fed[static_cast<size_t>(e.result)] = true;
  for (int32_t j = 0; j < staging->count; ++j)
    if (!fed[static_cast<size_t>(j)]) svda_ind_set(staging, staging->var[j], 0, -1);

  push_builder message{buffer, map.reg};
  message.begin();
  for (int32_t r = 0; r < rows; ++r) {
    if (row_passes_filter(map, params, filter, r) != 0) continue;
    for (const push_entry& e : map.entries) {
      svda_var& to = staging->var[e.result];
      const svda_var& from = params->var[e.param];
      convert_value(to, from, r);
      if (to.ind) svda_ind_set(staging, to, 0, svda_ind_get(params, from, r));
    }
    message.add(staging);
  }
  message.send();
}

}  // namespace

int row_passes_filter(const push_map& map, const SVDA* log_params, const SVDA* filter, int32_t row) {
  // A filter without rows is no filter: an FLTR with no rows clears it.
  if (!filter || filter->rows <= 0) return 0;
  const int32_t filter_rows = std::min(filter->rows, filter->capacity);
  for (int32_t k = 0; k < filter_rows; ++k) {
    bool equal = true;
    for (const push_entry& e : map.entries) {
      if (e.filter < 0 || e.filter >= filter->count) continue;
      if (value_differs(log_params->var[e.param], row, filter->var[e.filter], k) != 0) {
        equal = false;
        break;
      }
    }
    if (equal) return 0;
  }
  return 1;
}

void push_logged_rows(HSPREP* log, int32_t rows) {
  const SVDA* params = log->link && log->shared ? log->shared->params : nullptr;
  if (!params || rows <= 0) return;
  rows = std::min(rows, params->capacity);
  for (const push_map* m = static_cast<const push_map*>(log->push_data); m; m = m->next) {
    const HSPREP* reg = m->reg;
    SVDA* staging = reg->shared ? reg->shared->results : nullptr;
    const HSOPEN* session = reg->session;
    if (!staging || staging->capacity < 1 || !session || vk_ref_is_none(vk_ref_unpack(session->client_mailbox)))
      continue;
    const SVDA* filter = reg->shared->params;
    try {
      push_one(*m, params, rows, staging, filter);
    } catch (const std::bad_alloc&) {
      // Not sent, like a failed send.
    }
  }
}
