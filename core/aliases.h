// Database aliases: the names under which clients open sessions, loaded from the alias table of
// the task archive. Each alias names a database and may have a control tag (an operator enables
// or disables it), a status tag (its state as a number) and a message tag (its last fatal error).
// This module keeps their state machine, reacts to the control tags, marks aliases fatal on
// database errors, reconnects a fatal alias before the next request on it, and fills the
// connect_params block that sv_open receives.
//
// Alias records and their rows are made at start-up and live until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/backend/backend.h"
#include "lib/tag_handle.h"
#include "platform/kernel/kernel.h"

struct ct_handle;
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

// One row of the alias table as it stands in the archive (little-endian; a file format):
//   0 u32 database-text tag (u16 type, u16 index; -1:-1 none): a message tag whose text, when
//         set, replaces the database text
//   4 u32 control tag    8 u32 status tag    12 u32 message tag
//  16 32 bytes alias name, NUL-terminated
//  48 256 bytes database text, NUL-terminated (the database directory); a back-end whose layout
//         says so has a longer text field (a data-source connection string: 260 bytes, 308 a row)
inline constexpr size_t ALIAS_ROW_BYTES = 304;
inline constexpr size_t ALIAS_ROW_NAME_BYTES = 32;
inline constexpr size_t ALIAS_ROW_DATABASE_BYTES = 256;
inline constexpr size_t ALIAS_ROW_HEAD_BYTES = 48;
inline constexpr size_t ALIAS_ROW_TEXT_CAP = 260;  // the longest text field of any layout

// The text field's and the whole row's bytes in the layout in use.
size_t alias_row_text_bytes();
size_t alias_row_bytes();

struct DBALIAS;

// A row kept in memory for the whole run, with the handle that backs its database text.
struct alias_row {
  vk_ref database_tag = VK_NO_REF;
  vk_ref control_tag = VK_NO_REF;
  vk_ref status_tag = VK_NO_REF;
  vk_ref message_tag = VK_NO_REF;
  char name[ALIAS_ROW_NAME_BYTES] = {};
  // The database text in use: the archive's text, or the database-text tag's when it holds one.
  char database[ALIAS_ROW_TEXT_CAP] = {};
  char archive_database[ALIAS_ROW_TEXT_CAP] = {};  // the archive's own text
  tag_handle database_handle;
  DBALIAS* alias = nullptr;
};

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
  DBALIAS* next;               // list order is row order
};

// A tag reference of a row names a tag unless its type half is -1.
inline bool alias_tag_set(vk_ref ref) { return ref.type != VK_NO_REF.type; }

// The status tag's value for a state: 0, 10, 20, 30, 110.
int16_t alias_status_value(uint32_t state);

// --- Loading ---------------------------------------------------------------------------------
// Reads the back-end's options (each offered to sv_option) and the selected
// alias table of the archive: rows, aliases, their control tags at the front of the trigger
// table, the alias-entry count, and the initial state when some alias has tags. Every failure is
// fatal (F_BAD_SYS_FMT, F_NO_SYSCTS, F_READ_CT, F_NO_MEMORY); returns 0.
int load_system_table(ct_handle* archive, const char* archive_name);

// --- Records and lookups ---------------------------------------------------------------------
// A zeroed alias with its tag, state 0, appended to the alias list; null without memory.
DBALIAS* alias_new();
DBALIAS* alias_list();
// The first alias / row of that name, compared without regard to case; null when none.
DBALIAS* alias_find(const char* name);
alias_row* alias_row_find(const char* name);
// 0 when the names are equal without regard to case or their rows' database texts are equal
// (case counts); -1 otherwise (a name without a row is another database).
int alias_same_database(const char* name_a, const char* name_b);
// Forgets every alias and row (test isolation; a historian keeps them until it exits).
void aliases_reset();

// --- State -----------------------------------------------------------------------------------
// Moves the alias by the state table and writes its status tag: 0 when set (or the status tag
// write's result), 0 without change for the two no-op moves, -1 when refused. Takes no lock.
int alias_set_state(DBALIAS* alias, uint32_t state);
// Enables (0) or disables (nonzero) the alias with its sessions, in two locked halves around the
// session work; 0 or the failing result (the control value is then -1).
int alias_set_enabled(DBALIAS* alias, int16_t value);
// State 4 and the message tag, under the kernel lock; 0.
int alias_set_fatal(DBALIAS* alias, int32_t code, const char* text);
// The initial state of every alias under the kernel lock; 0 or the first failure.
int alias_init_all();
// Writes the alias's message tag: for a message tag "<task> <code>: <text>" (empty for code 0),
// for a long analog tag the code. 0, or the write's result.
int alias_write_message(DBALIAS* alias, int32_t code, const char* text);
// Reads the control tag into the control value: the value read, or the kernel's error number.
int alias_read_control(DBALIAS* alias);
// The control tags' trigger callback: every alias naming the changed tag follows its value.
int32_t on_alias_control(const vk_value* value, int index);
// Moves every alias that is not inactive through disconnecting to inactive (the shutdown road).
void alias_deactivate_all();

// --- The current alias and reconnection ------------------------------------------------------
// The alias of the request being served (none for OPEN); the dispatcher sets it.
DBALIAS* alias_current();
void alias_set_current(DBALIAS* alias);
// State 4 for the current alias; 0 (also when there is none).
int alias_mark_current_fatal();
// Before a request on a fatal alias without control tag: disables and re-enables it (and any
// equivalent alias sharing its connections), so the request finds fresh connections. Traced at
// level 2.
void alias_auto_reconnect(DBALIAS* alias);
// The back-end error reply's test: when the session's alias has an ini section whose
// FatalErrorCodes holds the code, the alias is marked fatal with the code and text; when the
// list also holds the failure's "SQLSTATE(native)" text (state_text, null or empty: none) and
// the code is not 0, it is marked fatal with code 17 (HSDBERROR) and the text.
void alias_check_fatal_code(HSOPEN* session, int32_t code, const char* text, const char* state_text = nullptr);

// --- Connect parameters ----------------------------------------------------------------------
// The login of a re-open made without a client request. A setting: alias_set_reconnect_login,
// or the environment values VQ_RECONNECT_USER and VQ_RECONNECT_PASSWORD; shipped default user
// "VQROOT", password "TRELLUMX". The password is never logged or traced.
void alias_set_reconnect_login(const std::string& user, const std::string& password);
void alias_reconnect_login(std::string* user, std::string* password);

// Fill the one process-wide block (valid until the next call): the request's login, or the
// reconnect login for a session's re-open, with the row's database text (refreshed from its tag),
// the client task name, node "NODE" and flag 0. Null when the alias has no row. A layout that
// connects by string gets no login, the alias name as the database text and the row's text (its
// connection string) as the target.
const connect_params* connect_params_from_open(const char* user, const char* password, const char* alias_name,
                                               const char* client_name);
const connect_params* connect_params_default(const HSOPEN* session);

// --- Wiring ----------------------------------------------------------------------------------
// The session module's hooks onto the alias records and the client-handle table. The re-open
// hook is the given function (the open handler's re-open), or, when null, a plain
// connect_params_default and session_connect.
void aliases_install_session_hooks(int (*reopen)(HSOPEN* session));
