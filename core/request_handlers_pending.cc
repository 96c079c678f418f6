// Handlers whose function codes are not served yet: each answers status 16 with the HSNOTSUPPORTED
// text, so a client gets a clear error rather than silence.
#include <string>

#include "core/mailbox_reply.h"
#include "core/request_handlers.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"

namespace {

int not_served(uint32_t id, hist_request&) {
  if (id == 0) return HSNOTSUPPORTED;
  std::string text = msgcat_format("HSNOTSUPPORTED");
  report_request_error(HSNOTSUPPORTED, 0, text.c_str());
  return HSNOTSUPPORTED;
}

}  // namespace

int hist_open(uint32_t id, hist_request& r) { return not_served(id, r); }
int hist_describe_sql(uint32_t id, hist_request& r) { return not_served(id, r); }
