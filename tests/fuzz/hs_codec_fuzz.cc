// Fuzz target over the mailbox envelope and the request and reply bodies: piece heads, reply
// heads, the request decoder of every function code and the client's reply decoders read any
// bytes to a result, never past the body.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/hs_codec.h"
#include "lib/hs_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so that reading one byte past the body is caught.
  std::vector<uint8_t> body(data, data + size);
  const uint8_t* b = body.data();

  mbx_segment seg;
  if (mbx_segment_decode(b, size, &seg) && size < HS_PIECE_HEAD) std::abort();
  reply_head head;
  if (reply_head_decode(b, size, &head) > size) std::abort();

  for (int code = 0; code <= 23; ++code) {
    hs_request request;
    size_t rest = 0;
    if (hs_request_decode(code, b, size, &request, &rest) && rest > size) std::abort();
    hs_request_handle_kind(code);
  }

  mbx_msg header{};
  header.length = static_cast<uint16_t>(size);
  hs_reply reply;
  if (hs_reply_decode(header, b, size, &reply)) {
    if (reply.data > reply.body.size()) std::abort();
    uint32_t handle = 0, value = 0;
    uint16_t kind = 0, rows = 0;
    hs_decode_handle_reply(reply, &handle, &kind);
    hs_decode_value_reply(reply, &value);
    std::vector<hs_row_status> records;
    size_t after = 0;
    if (hs_decode_exec_reply(reply, &records, &after) && after > reply.body.size()) std::abort();
    size_t offset = 0;
    if (hs_decode_fetch_reply(reply, &rows, &offset) && offset > reply.body.size()) std::abort();
  }
  hs_pushed_rows pushed;
  if (hs_decode_pushed_rows(b, size, &pushed) && pushed.rows_offset > size) std::abort();
  return 0;
}
