// TDS_ARCV's layout and the ways its core functions differ, its start (DB-Library at task
// registration), its own option (-W: the wait for a server response) and its end.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "backends/sybase/tds_report.h"
#include "backends/sybase/tds_session.h"
#include "core/backend/backend.h"
#include "core/backend/backend_layout.h"
#include "lib/options.h"
#include "lib/string_helpers.h"

namespace {

// A failed row of an UPDATE or DELETE is recorded as row 0; a failure of the row's own call
// (not of the statement's rows) ends a batch EXEC there.
exec_step exec_failure_step(SVSESS* session, const char* text, int32_t, int result) {
  exec_step step;
  if (text_starts_nocase(skip_white(text), "UPDATE") || text_starts_nocase(skip_white(text), "DELETE")) {
    step.record_row_zero = true;
    if (result == -1 && session && session->non_batch == 0) step.action = SV_EXEC_STOP;
  }
  return step;
}

const char* date_type(SVSESS*) { return "datetime"; }

// Server, database, user and password, each in a tag (188-byte rows); a blank user logs in as the
// OPEN request does, a re-open with the default login. Two aliases name one database when server,
// database and user are the same.
constexpr sv_alias_row_format kAliasRow = {
    .row_bytes = 188,
    .control_offset = 16,
    .status_offset = 20,
    .message_offset = 24,
    .name_offset = 28,
    .texts = {{8, 124, 32}, {12, 156, 32}, {0, 60, 32}, {4, 92, 32}},  // user, password, server, database
    .same_database_roles = (1u << SV_ALIAS_TARGET) | (1u << SV_ALIAS_DATABASE) | (1u << SV_ALIAS_USER),
    .blank_user_takes_given_login = true,
    .default_user = "VQROOT",
    .default_password = "QARMO",
};

}  // namespace

const sv_layout sv_backend_layout = {
    .program = "TDS_ARCV",
    .name_max = TDS_NAME_MAX,
    .count_bytes = 2,
    .indicator_bytes = 2,
    .error_bytes = 4,
    .memory_error = TDS_OUT_OF_MEMORY,
    .memory_reported = true,  // with the ERR_HSMEMORY text, not logged
    .describes_purge = false,
    .alias_row = &kAliasRow,
    .schema_char_word = "char",
    .schema_integer_word = "int",
    .schema_nullable_columns = true,
    .time_kept = "a Sybase datetime keeps steps of 1/300 s: the milliseconds of a time are cut to the step "
                 "at or below them (20261214083000125 is stored as 20261214083000123)",
    .date_type = date_type,
    .exec_failure_step = exec_failure_step,
    .clear_error = tds_messages_clear,
};

int sv_start() {
  sv_report_clear();
  if (sv_dblib_start() == 0) return 0;
  sv_set_error(TDS_NO_DBLIB, nullptr);
  return -1;
}

namespace {

// -W n: the server response wait in seconds; false for a value that is no number (which leaves
// the wait as it is). A wait longer than DB-Library can hold is taken as the longest it can.
bool read_response_wait(char letter, const char* value, long* seconds) {
  if ((letter != 'W' && letter != 'w') || !value || !*value) return false;
  char* end = nullptr;
  *seconds = std::strtol(value, &end, 10);
  if (end == value || *seconds < 0) return false;
  *seconds = std::min<long>(*seconds, INT_MAX);
  return true;
}

}  // namespace

const char* sv_option(char letter, const char* value) {
  long seconds = 0;
  if (read_response_wait(letter, value, &seconds)) tds_set_response_wait(static_cast<int>(seconds));
  return nullptr;
}

sv_option_reading sv_read_option(char letter, const char* value) {
  sv_option_reading reading;
  long seconds = 0;
  reading.taken = read_response_wait(letter, value, &seconds);
  if (reading.taken) reading.taken_as = args_number_taken_as(value, seconds);
  return reading;
}
