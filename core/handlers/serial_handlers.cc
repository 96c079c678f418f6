// NXID, RDID and SUID: the serial numbers a client keeps per table and key; MAXR: a table's maximum
// record count (the dBASE engine only; the dispatcher refuses it elsewhere).
#include "core/aliases/backend_failure.h"
#include "core/backend/backend.h"
#include "core/base/task_status.h"
#include "core/handlers/handler_replies.h"
#include "core/handlers/hist_request.h"
#include "core/protocol/mailbox_reply.h"
#include "core/protocol/wire_bytes.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/sql_text.h"

namespace {

// A serial key's table reference names a table: one identifier that fits the key's 32 characters,
// so that no reference is cut into another's and none carries a path or a quote to the back-end.
constexpr size_t SERIAL_TABLE_REF_MAX = 32;

bool serial_table_ref_ok(int code, const char* table) {
  if (is_sql_identifier(table, SERIAL_TABLE_REF_MAX)) return true;
  const std::string text = msgcat_format("ERR_TABLE_NAME", table, static_cast<int>(SERIAL_TABLE_REF_MAX));
  reply_put_status(0, text.c_str(), code, HSDBERROR);
  log_request_error(code, HSDBERROR, 0, text.c_str());
  return false;
}

}  // namespace

int hist_serial_id(uint32_t id, hist_request& r) {
  auto* session = static_cast<HSOPEN*>(r.record);
  const int code = r.fields.code;
  if (session_ensure_connection(session, code) != 0) return HSDBERROR;  // the re-open answered
  SVSESS* connection = session->connection;
  char* table = r.fields.text[0].data();
  char* key = r.fields.text[1].data();
  if (code == FNC_HS_SUID) {
    reply_reserve(0);
    if (!serial_table_ref_ok(code, table)) return finish_reply(id);
    if (sv_set_serialid(connection, table, key, static_cast<int32_t>(r.fields.value),
                        static_cast<int16_t>(r.fields.count)) != 0)
      reply_backend_failure(connection, session, code);
    return finish_reply(id);
  }
  reply_reserve(4);
  int32_t value = 0;
  if (serial_table_ref_ok(code, table)) {
    const int rc = code == FNC_HS_NXID ? sv_next_serialid(connection, table, key, &value)
                                       : sv_read_serialid(connection, table, key, &value);
    if (rc != 0) reply_backend_failure(connection, session, code);
  }
  // The value follows the head even after a failure: clients always read four bytes.
  uint8_t* at = reply_cursor();
  if (!at) return answer_no_memory();
  wire_writer out(at, reply_room());
  out.u32(static_cast<uint32_t>(value));
  if (out.failed) return answer_no_memory();
  return finish_reply(id, out.pos);
}

int hist_maxrec(uint32_t id, hist_request& r) {
  auto* session = static_cast<HSOPEN*>(r.record);
  reply_reserve(0);
  if (session_ensure_connection(session, FNC_HS_MAXR) != 0) return HSDBERROR;  // the re-open answered
  SVSESS* connection = session->connection;
  // The decoder has upper-cased the table name, as the engine's catalogue keeps it.
  // Only a layout with the hook gets here: the dispatcher refuses MAXR for the others.
  if (sv_layout_current().set_maxrec(connection, r.fields.text[0].data(), r.fields.value) != 0)
    reply_backend_failure(connection, session, FNC_HS_MAXR);
  return finish_reply(id);
}
