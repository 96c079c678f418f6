// Alias records and rows: their store, lookups by name, and the connect parameters built from a
// row.
#include "core/aliases/aliases.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/aliases/alias_text_rows.h"
#include "core/aliases/ini_settings.h"
#include "core/backend/backend.h"
#include "core/base/task_state.h"
#include "core/sessions/sessions.h"
#include "lib/byte_order.h"
#include "lib/string_helpers.h"
#include "platform/os/os.h"

namespace {

// Process-wide alias state. The rows own their alias_row objects through unique_ptr. The DBALIAS
// records form a singly linked list from first to last, and alias_new appends at last, so list
// order is creation order. params is the one connect block that every fill_params call overwrites.
// login_set records that alias_set_reconnect_login has run; after that, layout and environment
// values no longer replace the reconnect login.
struct alias_store {
  std::vector<std::unique_ptr<alias_row>> rows;
  DBALIAS* first = nullptr;
  DBALIAS* last = nullptr;
  DBALIAS* current = nullptr;  // the alias of the request being served
  connect_params params;
  bool login_set = false;
  std::string reconnect_user = "VQROOT";
  secret_text reconnect_password = "TRELLUMX";
};

// A function-local static is built on its first call, so any start-up code that reaches it finds
// it ready, whatever order other statics are initialised in.
alias_store& store() {
  static alias_store s;
  return s;
}

// Copies at most size-1 bytes and always writes the terminator, so size must be nonzero. Example:
// text "ABCDEF" with size 4 gives "ABC".
void copy_text(char* out, size_t size, const std::string& text) {
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The database text from its tag; a tag that holds no text leaves the archive's text in place.
void refresh_database(alias_row* row) {
  tag_refresh(hist_task().task_number, &row->database_handle);
  if (row->database[0] == '\0') std::memcpy(row->database, row->archive_database, sizeof row->database);
}

// True for null, empty, or a run of only spaces and tabs; any other character, newlines included,
// makes it false. Example: "  \t" is blank, " x" is not.
bool is_blank_text(const char* text) {
  for (; text && *text; ++text)
    if (*text != ' ' && *text != '\t') return false;
  return true;
}

// Three layouts are tried in order: a text-row layout fills from the row's tags, a
// connection-string layout gives no login, and any other layout uses the row's database text with
// the caller's login. Each writes into store().params and returns it, so a later call overwrites
// what an earlier caller still holds. login_given is cleared first and set only where the caller's
// login replaces a blank row user.
connect_params* fill_params(alias_row* row, const char* user, const char* password, const char* client_name) {
  connect_params& p = store().params;
  p.login_given = false;
  if (const sv_alias_row_format* format = sv_layout_current().alias_row) {
    // The refresh runs first so the params see the tags' current texts. It also writes the current
    // password into p.password, which alias_text_row_params does not fill.
    alias_text_row_refresh(hist_task().task_number, row, &p.password);
    alias_text_row_params(*format, row, client_name, &p);
    if (format->blank_user_takes_given_login && is_blank_text(p.user.c_str())) {
      p.user = user ? user : "";
      p.password = password ? password : "";
      p.login_given = true;
    }
    return &p;
  }
  if (sv_layout_current().connects_by_string) {
    // The data source's connection string holds what the login needs: no built-in login is used.
    p.user.clear();
    p.password.clear();
    p.database = row->name;
    p.client_name = client_name ? client_name : "";
    // target receives the connection string, while the database field carries the alias name
    // rather than a database text.
    alias_connection_text(hist_task().task_number, row, alias_row_text_bytes(), &p.target);
    p.flag = 0;
    return &p;
  }
  // Must run before row->database is copied, so that the copy holds the tag's current text, or the
  // archive's text when the tag is empty.
  refresh_database(row);
  p.user = user ? user : "";
  p.password = password ? password : "";
  p.database = row->database;
  p.client_name = client_name ? client_name : "";
  p.target = "NODE";
  p.flag = 0;
  return &p;
}

}  // namespace

// In a text-row layout the text is whatever follows the fixed head, or 0 when row_bytes is no
// longer than the head. Otherwise the layout's alias_text_bytes is used, falling back to
// ALIAS_ROW_DATABASE_BYTES when it is 0 or above ALIAS_ROW_TEXT_CAP. Example: row_bytes of head
// plus 64 gives 64.
size_t alias_row_text_bytes() {
  if (const sv_alias_row_format* format = sv_layout_current().alias_row)
    return format->row_bytes > ALIAS_ROW_HEAD_BYTES ? format->row_bytes - ALIAS_ROW_HEAD_BYTES : 0;
  const size_t n = sv_layout_current().alias_text_bytes;
  return n == 0 || n > ALIAS_ROW_TEXT_CAP ? ALIAS_ROW_DATABASE_BYTES : n;
}

size_t alias_row_bytes() { return ALIAS_ROW_HEAD_BYTES + alias_row_text_bytes(); }

// The fixed layout is four little-endian 32-bit tag references, the name field, then the text
// field. Success requires the reader to end exactly at alias_row_bytes(), so a short span fails.
bool alias_row_decode(std::span<const uint8_t> bytes, alias_row* out) {
  if (const sv_alias_row_format* format = sv_layout_current().alias_row)
    return alias_text_row_decode(*format, bytes, out);
  le_reader r{bytes};
  out->database_tag = vk_ref_unpack(le_read_u32(r));
  out->control_tag = vk_ref_unpack(le_read_u32(r));
  out->status_tag = vk_ref_unpack(le_read_u32(r));
  out->message_tag = vk_ref_unpack(le_read_u32(r));
  copy_text(out->name, sizeof out->name, le_read_text(r, ALIAS_ROW_NAME_BYTES));
  const size_t text_bytes = alias_row_text_bytes();
  // The text field is not read here. The check still requires the span to be exactly one whole
  // row, with the text field starting where the reader stopped.
  if (sv_layout_current().connects_by_string) {
    // A connection string is not kept (alias_connection_row_bind takes its digest).
    return r.ok && r.pos + text_bytes == alias_row_bytes() && bytes.size() == alias_row_bytes();
  }
  // archive_database keeps the archive's text for refresh_database to fall back on; database
  // starts out as a copy of it.
  copy_text(out->archive_database, text_bytes, le_read_text(r, text_bytes));
  std::memcpy(out->database, out->archive_database, sizeof out->database);
  return r.ok && r.pos == alias_row_bytes();
}

// Indexed by state in enum order; for example DBCONNECTING (2) gives 20, and any state of 5 or
// more gives 0.
int16_t alias_status_value(uint32_t state) {
  static constexpr int16_t values[] = {0, 10, 20, 30, 110};
  return state < 5 ? values[state] : 0;
}

DBALIAS* alias_new() {
  // new with () value-initialises the record, so next, sessions, row, ini and the flags start zero
  // or null before the fields set below.
  auto* alias = new (std::nothrow) DBALIAS();
  if (!alias) return nullptr;
  std::memcpy(alias->tag, DBALIAS_TAG, sizeof DBALIAS_TAG);
  alias->state = DBINACTIVE;
  alias->control_tag = alias->status_tag = alias->message_tag = VK_NO_REF;
  alias_store& s = store();
  if (s.last)
    s.last->next = alias;
  else
    s.first = alias;
  s.last = alias;
  return alias;
}

DBALIAS* alias_list() { return store().first; }

std::vector<std::unique_ptr<alias_row>>& alias_rows() { return store().rows; }

DBALIAS* alias_current() { return store().current; }
void alias_set_current(DBALIAS* alias) { store().current = alias; }

// A linear walk that returns the first match, so an alias of the same name later in the list is
// never found.
DBALIAS* alias_find(const char* name) {
  for (DBALIAS* a = store().first; a; a = a->next)
    if (string_equal_nocase(a->name, name)) return a;
  return nullptr;
}

alias_row* alias_row_find(const char* name) {
  for (auto& row : store().rows)
    if (string_equal_nocase(row->name, name)) return row.get();
  return nullptr;
}

// Equal names return 0 before any lookup, so an alias compared with itself matches even without a
// row. Otherwise the test depends on the layout: alias_text_rows_same, the digests, or strcmp of
// the database texts. A missing row on either side gives -1.
int alias_same_database(const char* name_a, const char* name_b) {
  if (string_equal_nocase(name_a, name_b)) return 0;
  const alias_row* a = alias_row_find(name_a);
  const alias_row* b = alias_row_find(name_b);
  if (const sv_alias_row_format* format = sv_layout_current().alias_row)
    return a && b && alias_text_rows_same(*format, *a, *b) ? 0 : -1;
  if (sv_layout_current().connects_by_string) return a && b && a->database_digest == b->database_digest ? 0 : -1;
  return a && b && std::strcmp(a->database, b->database) == 0 ? 0 : -1;
}

void aliases_reset() {
  alias_store& s = store();
  // Each record's ini holder is unbound before delete, so a later ini_load or ini_free never
  // writes through freed memory.
  for (DBALIAS* a = s.first; a;) {
    DBALIAS* next = a->next;
    ini_unbind(&a->ini);  // the OPEN handler binds the section pointer to the settings
    delete a;
    a = next;
  }
  s.first = s.last = nullptr;
  s.rows.clear();
  alias_set_current(nullptr);
}

// Once this has run, alias_reconnect_login returns this login as it stands and ignores the layout
// defaults and the environment.
void alias_set_reconnect_login(const std::string& user, const std::string& password) {
  alias_store& s = store();
  s.reconnect_user = user;
  s.reconnect_password = password;
  s.login_set = true;
}

void alias_reconnect_login(std::string* user, secret_text* password) {
  const alias_store& s = store();
  *user = s.reconnect_user;
  *password = s.reconnect_password;
  if (s.login_set) return;
  // Order of precedence when no login was set: the stored defaults, then the layout's default_user
  // (its password, or empty), then each environment value on its own. Example: with only
  // VQ_RECONNECT_USER set, the user comes from the environment and the password from the layout or
  // the stored default.
  if (const sv_alias_row_format* format = sv_layout_current().alias_row; format && format->default_user) {
    *user = format->default_user;
    *password = format->default_password ? format->default_password : "";
  }
  if (const char* u = os_env_text("VQ_RECONNECT_USER")) *user = u;
  if (const char* p = os_env_text("VQ_RECONNECT_PASSWORD")) *password = p;
}

const connect_params* connect_params_from_open(const char* user, const char* password, const char* alias_name,
                                               const char* client_name) {
  alias_row* row = alias_row_find(alias_name);
  if (!row) return nullptr;
  return fill_params(row, user, password, client_name);
}

// Clears password and target, which can hold a connection string. User and database stay in the
// block.
void connect_params_forget() {
  store().params.password.clear();
  store().params.target.clear();
}

const connect_params* connect_params_default(const HSOPEN* session) {
  if (!session) return nullptr;
  // Prefers the row already bound to the session's alias and falls back to a lookup by the
  // session's alias name. The reconnect login is passed in as the caller's login, so it fills a
  // row whose user is blank.
  alias_row* row = session->alias && session->alias->row ? session->alias->row : alias_row_find(session->alias_name);
  if (!row) return nullptr;
  std::string user;
  secret_text password;
  alias_reconnect_login(&user, &password);
  connect_params* p = fill_params(row, user.c_str(), password.c_str(), session->client_name);
  p->login_given = false;  // the reconnect login stands where the alias names no user
  return p;
}
