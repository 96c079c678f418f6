// The routing table from function codes to handlers.
#include "core/handlers/request_handlers.h"

#include "lib/hs_names.h"

namespace {

// Indexed by function code, so the order of entries must follow the code numbers; NXID, RDID and
// SUID share hist_serial_id, and null entries mark codes with no handler.
request_handler handlers[FNC_HS_FLTR + 1] = {
    nullptr,           hist_open,     hist_close,     hist_commit,       hist_rollback,     hist_describe,
    hist_describe_sql, hist_unique_index, nullptr,    hist_close_stmt,   hist_prepare,      hist_exec,
    hist_fetch,        hist_serial_id, hist_serial_id, hist_serial_id,   nullptr,           nullptr,
    nullptr,           hist_maxrec,   hist_schema,    hist_operator_event, hist_filter,
};

}  // namespace

request_handler request_handler_for(int code) {
  // A code outside the table gets null, the same as an unserved code inside it.
  if (code < 0 || code > FNC_HS_FLTR) return nullptr;
  return handlers[code];
}

void request_handler_set(int code, request_handler handler) {
  // Only a slot that already holds a handler is replaced, so this can never make an unserved code
  // (0, 8, 16 to 18) served.
  if (code > 0 && code <= FNC_HS_FLTR && handlers[code]) handlers[code] = handler;
}
