// The reply ending of the request handlers.
#include "core/handlers/handler_replies.h"

#include "core/handlers/statement_handlers.h"
#include "core/protocol/mailbox_reply.h"

int finish_reply(uint32_t id, const uint8_t* end) {
  const uint8_t* head_end = reply_cursor();
  if (!head_end) return answer_no_memory();
  const int status = reply_current_status();
  send_reply(id, end ? end : head_end);
  return status;
}
