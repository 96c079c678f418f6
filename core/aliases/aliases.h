// Database aliases: the names under which clients open sessions, loaded from the alias table of
// the task archive. Each alias names a database and may have a control tag (an operator enables
// or disables it), a status tag (its state as a number) and a message tag (its last fatal error).
// Here: the records, their loading and lookups, and the connect_params block that sv_open
// receives; the state machine, the control tags and fatal marking are core/aliases/alias_control.h,
// the reconnection of a fatal alias core/aliases/alias_reconnect.h.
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
  // A row of the layout's own shape (sv_layout::alias_row): its texts by role, each with the tag
  // that backs it; the texts are the tags' values as last read.
  struct backed_text {
    vk_ref tag = VK_NO_REF;
    char text[ALIAS_ROW_TEXT_CAP] = {};
    char read[ALIAS_ROW_TEXT_CAP] = {};  // the tag's own text as last read
    tag_handle handle;
  };
  backed_text texts[SV_ALIAS_TEXTS];
};

// Decodes one archive row; false when the bytes are not a whole row.
bool alias_row_decode(std::span<const uint8_t> bytes, alias_row* out);

// Rows of the layout's own shape (core/aliases/alias_text_rows.cc). Decoding into the row's
// control, status and message tags, name and texts; binding each text's handle to its tag (read
// once); re-reading the texts under the kernel lock (unless the row names no text tag); the
// connect parameters of such a row; and whether two rows name one database.
bool alias_text_row_decode(const sv_alias_row_format& format, std::span<const uint8_t> bytes, alias_row* out);
void alias_text_row_bind(int16_t task, alias_row* row, const uint8_t* bytes);
void alias_text_row_refresh(int16_t task, alias_row* row);
void alias_text_row_params(const sv_alias_row_format& format, alias_row* row, const char* client_name,
                           connect_params* out);
bool alias_text_rows_same(const sv_alias_row_format& format, const alias_row& a, const alias_row& b);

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
