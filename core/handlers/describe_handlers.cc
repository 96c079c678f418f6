// DESC and UNIQ: a table's columns and the columns of its first unique index, answered as a reply
// descriptor.
#include <string>

#include "core/aliases/backend_failure.h"
#include "core/backend/backend.h"
#include "core/handlers/handler_replies.h"
#include "core/handlers/hist_request.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/svda_wire.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"

namespace {

// Serves DESC and UNIQ alike. The code chooses between the table's full column list and its first
// unique index's columns. The same code goes to the connection check and to the failure reply.
int describe_table(uint32_t id, hist_request& r, int code) {
  auto* session = static_cast<HSOPEN*>(r.record);
  if (session_ensure_connection(session, code) != 0) return HSDBERROR;  // the re-open answered
  SVSESS* connection = session->connection;
  char* table = r.fields.text[0].data();
  svda_ptr descriptor(code == FNC_HS_DESC ? sv_describe(connection, table)
                                          : sv_describe_unique_index(connection, table));
  // No descriptor means an empty body whose head carries the back-end's failure under this
  // function code.
  if (!descriptor) {
    reply_reserve(0);
    reply_backend_failure(connection, session, code);
    return finish_reply(id);
  }
  // The room is sized to the encoded descriptor before anything is written. A missing cursor or an
  // encoding that does not fit both answer as out of memory, and finish_reply sends only the bytes
  // up to out.pos.
  reply_reserve(static_cast<uint32_t>(descriptor_encoded_size(descriptor.get())));
  uint8_t* at = reply_cursor();
  if (!at) return answer_no_memory();
  wire_writer out(at, reply_room());
  if (!encode_descriptor(descriptor.get(), out)) return answer_no_memory();
  return finish_reply(id, out.pos);
}

}  // namespace

int hist_describe(uint32_t id, hist_request& r) { return describe_table(id, r, FNC_HS_DESC); }
int hist_unique_index(uint32_t id, hist_request& r) { return describe_table(id, r, FNC_HS_UNIQ); }
