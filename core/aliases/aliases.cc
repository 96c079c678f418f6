// Alias records and rows: loading the alias table of the task archive, lookups by name, and the
// connect parameters built from a row.
#include "core/aliases/aliases.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/aliases/alias_control.h"
#include "core/aliases/ini_settings.h"
#include "core/backend/backend.h"
#include "core/base/task_state.h"
#include "core/base/task_status.h"
#include "core/base/trigger_table.h"
#include "core/sessions/sessions.h"
#include "lib/byte_order.h"
#include "lib/ct_archive.h"
#include "lib/options.h"
#include "lib/string_helpers.h"
#include "platform/os/os.h"

namespace {

struct alias_store {
  std::vector<std::unique_ptr<alias_row>> rows;
  DBALIAS* first = nullptr;
  DBALIAS* last = nullptr;
  connect_params params;
  bool login_set = false;
  std::string reconnect_user = "VQROOT";
  std::string reconnect_password = "TRELLUMX";
};

alias_store& store() {
  static alias_store s;
  return s;
}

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

// Each option of the option list is offered to the back-end; the pass ends with the iterator at the
// start of the list again.
void apply_backend_options() {
  const char* value = nullptr;
  while (char letter = args_next_option(&value)) {
    if (const char* refused = sv_option(letter, value)) fatal_key("F_BADOPT", key_log::yes, std::string(refused));
  }
}

// Packs the entries in front of the trigger table's first empty one, so that an alias without a
// control tag leaves no hole (which would cut the minute tag and mailboxes of an archive that
// listed its mailbox table first).
void close_trigger_gaps() {
  trigger_table& t = triggers();
  int to = 0;
  for (int from = 0; from < t.count; ++from) {
    if (t.refs[from].type == VK_NO_REF.type) continue;
    t.refs[to] = t.refs[from];
    t.callbacks[to] = t.callbacks[from];
    ++to;
  }
  for (int i = to; i < t.count; ++i) {
    t.refs[i] = VK_NO_REF;
    t.callbacks[i] = nullptr;
  }
}

bool string_is_blank(const char* text) {
  for (; text && *text; ++text)
    if (*text != ' ' && *text != '\t') return false;
  return true;
}

connect_params* fill_params(alias_row* row, const char* user, const char* password, const char* client_name) {
  connect_params& p = store().params;
  if (const sv_alias_row_format* format = sv_layout_current().alias_row) {
    alias_text_row_refresh(hist_task().task_number, row);
    alias_text_row_params(*format, row, client_name, &p);
    if (format->blank_user_takes_given_login && string_is_blank(p.user.c_str())) {
      p.user = user ? user : "";
      p.password = password ? password : "";
    }
    return &p;
  }
  refresh_database(row);
  if (sv_layout_current().connects_by_string) {
    // The data source's connection string holds what the login needs: no built-in login is used.
    p.user.clear();
    p.password.clear();
    p.database = row->name;
    p.client_name = client_name ? client_name : "";
    p.target = row->database;
    p.flag = 0;
    return &p;
  }
  p.user = user ? user : "";
  p.password = password ? password : "";
  p.database = row->database;
  p.client_name = client_name ? client_name : "";
  p.target = "NODE";
  p.flag = 0;
  return &p;
}

}  // namespace

size_t alias_row_text_bytes() {
  if (const sv_alias_row_format* format = sv_layout_current().alias_row)
    return format->row_bytes > ALIAS_ROW_HEAD_BYTES ? format->row_bytes - ALIAS_ROW_HEAD_BYTES : 0;
  const size_t n = sv_layout_current().alias_text_bytes;
  return n == 0 || n > ALIAS_ROW_TEXT_CAP ? ALIAS_ROW_DATABASE_BYTES : n;
}

size_t alias_row_bytes() { return ALIAS_ROW_HEAD_BYTES + alias_row_text_bytes(); }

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
  copy_text(out->archive_database, text_bytes, le_read_text(r, text_bytes));
  std::memcpy(out->database, out->archive_database, sizeof out->database);
  return r.ok && r.pos == alias_row_bytes();
}

int16_t alias_status_value(uint32_t state) {
  static constexpr int16_t values[] = {0, 10, 20, 30, 110};
  return state < 5 ? values[state] : 0;
}

DBALIAS* alias_new() {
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

int alias_same_database(const char* name_a, const char* name_b) {
  if (string_equal_nocase(name_a, name_b)) return 0;
  const alias_row* a = alias_row_find(name_a);
  const alias_row* b = alias_row_find(name_b);
  if (const sv_alias_row_format* format = sv_layout_current().alias_row)
    return a && b && alias_text_rows_same(*format, *a, *b) ? 0 : -1;
  return a && b && std::strcmp(a->database, b->database) == 0 ? 0 : -1;
}

void aliases_reset() {
  alias_store& s = store();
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

int load_system_table(ct_handle* archive, const char* archive_name) {
  apply_backend_options();
  const size_t row_bytes = alias_row_bytes();
  if (archive->table.record_size != row_bytes) fatal_key("F_BAD_SYS_FMT", key_log::yes, archive_name);
  const uint32_t count = archive->table.record_count;
  if (count == 0) fatal_key("F_NO_SYSCTS", key_log::yes, archive_name);
  alias_store& s = store();
  const size_t first_row = s.rows.size();
  try {
    s.rows.reserve(first_row + count);
    for (uint32_t i = 0; i < count; ++i) s.rows.push_back(std::make_unique<alias_row>());
  } catch (const std::bad_alloc&) {
    s.rows.resize(first_row);
    fatal_key("F_NO_MEMORY", key_log::yes);
  }
  if (!trigger_table_grow(TRIGGER_AT_FRONT, static_cast<int>(count))) fatal_key("F_NO_MEMORY", key_log::yes);

  const int16_t task = hist_task().task_number;
  bool some_tags = false;
  int control_entries = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t bytes[ALIAS_ROW_HEAD_BYTES + ALIAS_ROW_TEXT_CAP];
    alias_row* row = s.rows[first_row + i].get();
    if (ct_read_record(archive, bytes, i) != CT_OK || !alias_row_decode({bytes, row_bytes}, row)) {
      s.rows.resize(first_row);
      fatal_key("F_READ_CT", key_log::yes, archive_name);
    }
    if (sv_layout_current().alias_row) {
      alias_text_row_bind(task, row, bytes);
    } else {
      tag_handle_init(&row->database_handle, row->database, VK_MESSAGE,
                      static_cast<int16_t>(alias_row_text_bytes() - 1));
      tag_bind_text(task, &row->database_handle, bytes, row->archive_database);
      if (row->database[0] == '\0') std::memcpy(row->database, row->archive_database, sizeof row->database);
    }

    DBALIAS* alias = alias_new();
    if (!alias) continue;  // the row stays without alias
    row->alias = alias;
    alias->row = row;
    std::memcpy(alias->name, row->name, sizeof alias->name);
    alias->control_tag = row->control_tag;
    alias->status_tag = row->status_tag;
    alias->message_tag = row->message_tag;
    if (!alias_tag_set(row->control_tag) && !alias_tag_set(row->status_tag) && !alias_tag_set(row->message_tag))
      continue;
    some_tags = true;
    // Aliases sharing a control tag share its one entry; the callback serves them all.
    if (alias_tag_set(row->control_tag) && trigger_register(row->control_tag, on_alias_control) >= 0)
      ++control_entries;
  }
  close_trigger_gaps();
  trigger_table_trim();
  triggers().alias_entries = control_entries;
  if (some_tags) alias_init_all();
  return 0;
}

void alias_set_reconnect_login(const std::string& user, const std::string& password) {
  alias_store& s = store();
  s.reconnect_user = user;
  s.reconnect_password = password;
  s.login_set = true;
}

void alias_reconnect_login(std::string* user, std::string* password) {
  const alias_store& s = store();
  *user = s.reconnect_user;
  *password = s.reconnect_password;
  if (s.login_set) return;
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

const connect_params* connect_params_default(const HSOPEN* session) {
  if (!session) return nullptr;
  alias_row* row = session->alias && session->alias->row ? session->alias->row : alias_row_find(session->alias_name);
  if (!row) return nullptr;
  std::string user, password;
  alias_reconnect_login(&user, &password);
  return fill_params(row, user.c_str(), password.c_str(), session->client_name);
}
