// The request handlers, one per served function code, and what each is handed. A handler is
// called with the request's message id (0: an internal call that sends no reply) and the decoded
// request; it answers through the reply functions of core/protocol/mailbox_reply.h and returns 0
// or a status. The table the dispatcher routes by is core/handlers/request_handlers.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/hs_codec.h"
#include "platform/kernel/kernel.h"

// What the dispatcher hands every handler.
struct hist_request {
  hs_request fields;             // the decoded leading fields (lib/hs_codec.h tells which per code)
  void* record = nullptr;        // the session (HSOPEN) or statement (HSPREP) of the handle, checked
  int slot = -1;                 // the handle's slot, -1 for codes without a handle
  const uint8_t* rest = nullptr; // the body after the leading fields (descriptors, rows, events)
  size_t rest_length = 0;
  vk_ref reply_mailbox = VK_NO_REF;      // the client's reply mailbox
  vk_ref historian_mailbox = VK_NO_REF;  // the mailbox on which the request arrived
  uint16_t sender = 0;                   // the client's task number
};

using request_handler = int (*)(uint32_t id, hist_request& request);

int hist_open(uint32_t id, hist_request& request);
int hist_close(uint32_t id, hist_request& request);
int hist_commit(uint32_t id, hist_request& request);
int hist_rollback(uint32_t id, hist_request& request);
int hist_describe(uint32_t id, hist_request& request);
int hist_describe_sql(uint32_t id, hist_request& request);
int hist_unique_index(uint32_t id, hist_request& request);
int hist_close_stmt(uint32_t id, hist_request& request);
int hist_prepare(uint32_t id, hist_request& request);
int hist_exec(uint32_t id, hist_request& request);
int hist_fetch(uint32_t id, hist_request& request);
int hist_serial_id(uint32_t id, hist_request& request);  // codes 13, 14 and 15
int hist_maxrec(uint32_t id, hist_request& request);
int hist_schema(uint32_t id, hist_request& request);
int hist_operator_event(uint32_t id, hist_request& request);
int hist_filter(uint32_t id, hist_request& request);
