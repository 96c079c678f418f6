// OCI_ARCV's layout: how its descriptors, error codes and alias rows differ from the core's, and
// which of the core's request rules it takes otherwise; and the back-end's part of the program's
// life: its options, no library to start or stop, no maximum record counts.
#include "backends/oracle/oci_backend.h"
#include "backends/oracle/oci_options.h"
#include "core/backend/backend.h"

namespace {

// 256-byte alias rows: the user, password and connect-string tags, the control, status and
// message tags, the alias name, then the three texts the first three tags back.
constexpr sv_alias_row_format oracle_alias_row = {
    .row_bytes = 256,
    .control_offset = 12,
    .status_offset = 16,
    .message_offset = 20,
    .name_offset = 24,
    .texts =
        {
            {.tag_offset = 0, .text_offset = 56, .text_bytes = 32},   // user
            {.tag_offset = 4, .text_offset = 88, .text_bytes = 32},   // password
            {.tag_offset = 8, .text_offset = 120, .text_bytes = 136}, // connect string
            {},                                                       // no database text
        },
    // One login of one user on one server: the password does not tell two databases apart.
    .same_database_roles = (1u << SV_ALIAS_USER) | (1u << SV_ALIAS_TARGET),
};

// Every session opened with one login text works in its login's one transaction.
const void* login_transaction(SVSESS* session) {
  const oracle_session* s = oracle_session_of(session);
  return s ? s->login : nullptr;
}

}  // namespace

const sv_layout sv_backend_layout = {
    .program = "OCI_ARCV",
    .name_max = OCI_NAME_MAX,
    .count_bytes = 2,      // 16-bit row capacity and row count
    .indicator_bytes = 2,  // Oracle's i16 indicators
    .error_bytes = 2,      // 16-bit last error
    .memory_error = OCI_OUT_OF_MEMORY,
    .memory_reported = true,  // with the ERR_HSMEMORY text
    .memory_logged = true,    // and logged
    .alias_text_bytes = 256,
    .connects_by_string = false,
    .reenable_closes_sessions = false,
    .describes_purge = false,
    .alias_row = &oracle_alias_row,
    .time_kept = "an Oracle DATE keeps whole seconds: the milliseconds of a time are dropped "
                 "(20261214083000125 is stored as 20261214083000000)",
    .transaction_of = login_transaction,
};

const char* sv_option(char letter, const char* value) {
  if (letter == 'O' || letter == 'o') oci_apply_option(value);
  return nullptr;
}

sv_option_reading sv_read_option(char letter, const char* value) {
  sv_option_reading reading;
  if (letter == 'O' || letter == 'o') reading.taken_as = oci_option_taken_as(value, &reading.taken);
  return reading;
}

int sv_start() {
  sv_set_last_error(0);
  return 0;
}

void sv_shutdown() {}
