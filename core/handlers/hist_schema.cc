// FNC_HS_SCHM: creates the table that the client names from a schema of the catalogue.
#include <string>

#include "core/handlers/hist_request.h"
#include "core/protocol/mailbox_reply.h"
#include "core/schema/schema_tables.h"
#include "core/sessions/sessions.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/sql_text.h"

int hist_schema(uint32_t id, hist_request& r) {
  auto* session = static_cast<HSOPEN*>(r.record);
  if (session_ensure_connection(session, FNC_HS_SCHM) != 0) return HSDBERROR;
  const std::string schema = r.fields.text[0];
  const std::string table = r.fields.text[1];
  // The table name goes into SQL text; nothing but an identifier may.
  if (!is_sql_identifier(table.c_str(), SCHEMA_TABLE_NAME_MAX)) {
    std::string text = msgcat_format("ERR_TABLE_NAME", table, static_cast<int>(SCHEMA_TABLE_NAME_MAX));
    report_request_error(HSDBERROR, 0, text.c_str());
    return HSDBERROR;
  }
  reply_reserve(0);
  const int rc = create_table_from_schema(session, schema.c_str(), table.c_str());
  if (rc == HSSCHNOMATCH) return rc;  // the dispatcher answers with the SCHNOMATCH text
  // On failure the reply head already carries the failing statement's error; a failure is never
  // answered as a success.
  if (rc != 0 && reply_current_status() == 0) reply_put_status(0, "", FNC_HS_SCHM, HSDBERROR);
  return send_reply(id, reply_cursor());
}
