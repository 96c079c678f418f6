// TDS_ARCV's layout and the ways its core functions differ, its start (DB-Library at task
// registration), its own option (-W: the wait for a server response) and its end.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "backends/sybase/tds_backend.h"

namespace {

bool begins_with(const char* text, const char* word) {
  while (text && (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')) ++text;
  return text && strncasecmp(text, word, std::strlen(word)) == 0;
}

// A failed row of an UPDATE or DELETE is recorded as row 0; a failure of the row's own call
// (not of the statement's rows) ends a batch EXEC there.
exec_step exec_failure_step(SVSESS* session, const char* text, int32_t, int result) {
  exec_step step;
  if (begins_with(text, "UPDATE") || begins_with(text, "DELETE")) {
    step.record_row_zero = true;
    if (result == -1 && session && session->non_batch == 0) step.action = SV_EXEC_STOP;
  }
  return step;
}

const char* date_type(SVSESS*) { return "datetime"; }

// Server, database, user and password, each in a tag; a blank user logs in as the OPEN request
// does, a re-open with the default login.
constexpr sv_alias_login_row kAliasRow = {
    .count = 4,
    .role = {SV_ALIAS_TARGET, SV_ALIAS_DATABASE, SV_ALIAS_USER, SV_ALIAS_PASSWORD},
    .bytes = {32, 32, 32, 32},
    .blank_user_takes_request_login = true,
    .same_database_by_login = true,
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
    .zalloc_sets_error = false,
    .serves_maxrec = false,
    .cursor_record_size = sizeof(tds_cursor),
    .refuses_maxr = true,
    .date_type = date_type,
    .exec_failure_step = exec_failure_step,
    .describes_purge = false,
    .schema_char_word = "char",
    .schema_integer_word = "int",
    .schema_nullable_columns = true,
    .alias_login_row = &kAliasRow,
};

int sv_start() {
  tds_clear_error();
  if (tds_dblib_start() == 0) return 0;
  tds_set_error(TDS_SERVER_FAILED, nullptr);
  return -1;
}

const char* sv_option(char letter, const char* value) {
  if ((letter == 'W' || letter == 'w') && value && *value) {
    char* end = nullptr;
    const long seconds = std::strtol(value, &end, 10);
    // -W without a number leaves the wait as it is.
    if (end != value && seconds >= 0) tds_set_response_wait(static_cast<int>(seconds));
  }
  return nullptr;
}

int sv_set_maxrec(SVSESS*, char*, uint32_t) {
  tds_clear_error();
  return -1;
}
