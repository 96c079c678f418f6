// FNC_HS_FLTR: the filter rows of a "register " statement, replaced as a whole. A pushed row
// reaches the client when it equals one of the filter rows on every filter column the statement
// has; no filter rows pass everything.
#include <string>

#include "core/handlers/handler_replies.h"
#include "core/handlers/hist_request.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/request_limits.h"
#include "core/protocol/request_traces.h"
#include "core/protocol/svda_wire.h"
#include "core/sessions/push_links.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/statement_kind.h"

namespace {

// The new filter from the body, whole, before anything of the old one changes: nullptr with 0
// for "no filter", else the descriptor with its rows. A status when it cannot be had.
int read_filter(le_reader& in, svda_ptr& filter) {
  SVDA* made = nullptr;
  const int capacity = decode_descriptor(in, made);
  if (capacity == SVDA_WIRE_NOMEM) return answer_no_memory();
  if (capacity < 0) return answer_bad_body(FNC_HS_FLTR);
  filter.reset(made);
  if (capacity == 0) {
    filter.reset();
    return in.left() == 0 ? 0 : answer_bad_body(FNC_HS_FLTR);
  }
  if (const int rc = answer_buffer_limits(nullptr, descriptor_buffer_bytes(made, capacity), capacity); rc != 0)
    return rc;
  if (svda_alloc_rows(made, capacity) != 0) return answer_no_memory();
  uint16_t rows = 0;
  if (decode_column_names(made, in) != 0 || !in.u16(rows)) return answer_bad_body(FNC_HS_FLTR);
  // The buffers hold capacity rows; more would have nowhere to go.
  if (rows > capacity) return answer_bad_body(FNC_HS_FLTR);
  for (int32_t row = 0; row < rows; ++row)
    if (decode_row(made, in, row) != 0) return answer_bad_body(FNC_HS_FLTR);
  if (in.left() != 0) return answer_bad_body(FNC_HS_FLTR);
  made->rows = rows;
  if (rows == 0) filter.reset();  // no rows: no filter, every row passes
  return 0;
}

}  // namespace

int hist_filter(uint32_t id, hist_request& r) {
  auto* statement = static_cast<HSPREP*>(r.record);
  reply_reserve(0);
  // Only a "register " statement has a filter; any other's parameter descriptor belongs to its
  // back-end cursor and must stay.
  if (statement->kind != STATEMENT_REGISTER || !statement->shared) {
    const std::string text = msgcat_format("ERR_HANDLE_TYPE");
    report_request_error(HSINVSTMT, 0, text.c_str());
    return HSINVSTMT;
  }
  le_reader in(r.rest, r.rest_length);
  svda_ptr filter;
  if (const int status = read_filter(in, filter); status != 0) return status;

  PREPSQL* shared = statement->shared;
  SVDA* old = shared->params;
  shared->params = filter.release();
  // The core-made cursor refers to the filter too and would destroy the old one when freed.
  if (shared->cursor && shared->cursor->params == old) shared->cursor->params = shared->params;
  svda_destroy(old);
  link_filters_changed(statement);
  if (shared->params && trace_dumps_on()) trace_rows(shared->params);
  return send_reply(id, reply_cursor()) == 0 ? 0 : -1;
}
