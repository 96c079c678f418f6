// Database aliases: the names under which clients open sessions, loaded from the alias table of
// the task archive. Each alias names a database and may have a control tag (an operator enables
// or disables it), a status tag (its state as a number) and a message tag (its last fatal error).
// Here: the records and their lookups, and the connect_params block that sv_open receives; the
// loading of the alias table is core/aliases/alias_loading.h, the state machine, the control tags
// and fatal marking core/aliases/alias_control.h, the reconnection of a fatal alias
// core/aliases/alias_reconnect.h.
//
// Alias records and their rows are made at start-up and live until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/aliases/alias_row.h"
#include "core/backend/backend.h"
#include "platform/kernel/kernel.h"

struct HSOPEN;
struct ini_section;

inline constexpr char DBALIAS_TAG[] = "DBALIAS";

// Alias states.
enum : uint32_t {
  DBINACTIVE = 0,
  DBACTIVE = 1,
  DBCONNECTING = 2,
  DBDISCONNECTING = 3,
  DBFATALERROR = 4,
};

// Control values: what the control tag last applied.
inline constexpr int16_t ALIAS_ENABLED = 0;
inline constexpr int16_t ALIAS_DISABLED = 1;
inline constexpr int16_t ALIAS_CONTROL_FAILED = -1;  // a change failed; no automatic reconnect

// The text field's and the whole row's bytes in the layout in use.
size_t alias_row_text_bytes();
size_t alias_row_bytes();

// Decodes one archive row; false when the bytes are not a whole row.
bool alias_row_decode(std::span<const uint8_t> bytes, alias_row* out);

struct DBALIAS {
  char tag[8];                 // "DBALIAS"
  char name[ALIAS_ROW_NAME_BYTES];
  uint32_t state;              // DBINACTIVE .. DBFATALERROR
  int16_t control;             // ALIAS_ENABLED, ALIAS_DISABLED or ALIAS_CONTROL_FAILED
  vk_ref control_tag;
  vk_ref status_tag;
  vk_ref message_tag;
  uint32_t sessions;           // sessions open on the alias
  alias_row* row;
  const ini_section* ini;      // its "vidud.ini" section; none until the first OPEN
  bool time_kept_logged;       // the layout's time_kept notice is in the log
  bool fatal_told;             // the failure that made it fatal is on its message tag and in the log
                               // (until it serves again or an enable succeeds)
  DBALIAS* next;               // list order is row order
};

// The status tag's value for a state: 0, 10, 20, 30, 110.
int16_t alias_status_value(uint32_t state);

// --- Records and lookups ---------------------------------------------------------------------
// A zeroed alias with its tag, state 0, appended to the alias list; null without memory.
DBALIAS* alias_new();
DBALIAS* alias_list();
// The rows of every loaded alias table, in archive order.
std::vector<std::unique_ptr<alias_row>>& alias_rows();
// The alias of the request being served (none for OPEN); the dispatcher sets it.
DBALIAS* alias_current();
void alias_set_current(DBALIAS* alias);
// The first alias / row of that name, compared without regard to case; null when none.
DBALIAS* alias_find(const char* name);
alias_row* alias_row_find(const char* name);
// 0 when the names are equal without regard to case or their rows' database texts are equal
// (case counts); -1 otherwise (a name without a row is another database).
int alias_same_database(const char* name_a, const char* name_b);
// Forgets every alias and row (test isolation; a historian keeps them until it exits).
void aliases_reset();

// --- Connect parameters ----------------------------------------------------------------------
// The login of a re-open made without a client request. A setting: alias_set_reconnect_login,
// or the environment values VQ_RECONNECT_USER and VQ_RECONNECT_PASSWORD; shipped default user
// "VQROOT", password "TRELLUMX". The password is never logged or traced.
void alias_set_reconnect_login(const std::string& user, const std::string& password);
void alias_reconnect_login(std::string* user, secret_text* password);

// Fill the one process-wide block (valid until the next call): the request's login, or the
// reconnect login for a session's re-open, with the row's database text (refreshed from its tag),
// the client task name, node "NODE" and flag 0. Null when the alias has no row. A layout that
// connects by string gets no login, the alias name as the database text and the row's text (its
// connection string) as the target.
const connect_params* connect_params_from_open(const char* user, const char* password, const char* alias_name,
                                               const char* client_name);
const connect_params* connect_params_default(const HSOPEN* session);
// Wipes the block's password: its caller calls this once the login it was filled for is made.
void connect_params_forget();
