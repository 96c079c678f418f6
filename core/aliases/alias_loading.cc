// The alias table of the task archive read into rows and aliases, with their control tags.
#include "core/aliases/alias_loading.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/aliases/alias_control.h"
#include "core/aliases/alias_text_rows.h"
#include "core/aliases/aliases.h"
#include "core/backend/backend.h"
#include "core/base/task_state.h"
#include "core/base/task_status.h"
#include "core/base/trigger_table.h"
#include "lib/ct_archive.h"
#include "lib/options.h"
#include "platform/os/os.h"

namespace {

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

}  // namespace

int load_system_table(ct_handle* archive, const char* archive_name) {
  apply_backend_options();
  const size_t row_bytes = alias_row_bytes();
  if (archive->table.record_size != row_bytes) fatal_key("F_BAD_SYS_FMT", key_log::yes, archive_name);
  const uint32_t count = archive->table.record_count;
  if (count == 0) fatal_key("F_NO_SYSCTS", key_log::yes, archive_name);
  std::vector<std::unique_ptr<alias_row>>& rows = alias_rows();
  const size_t first_row = rows.size();
  try {
    rows.reserve(first_row + count);
    for (uint32_t i = 0; i < count; ++i) rows.push_back(std::make_unique<alias_row>());
  } catch (const std::bad_alloc&) {
    rows.resize(first_row);
    fatal_key("F_NO_MEMORY", key_log::yes);
  }
  if (!trigger_table_grow(TRIGGER_AT_FRONT, static_cast<int>(count))) fatal_key("F_NO_MEMORY", key_log::yes);

  const bool by_string = sv_layout_current().connects_by_string && !sv_layout_current().alias_row;
  if (sv_layout_current().alias_row || by_string) alias_text_rows_set_archive(archive);
  const int16_t task = hist_task().task_number;
  bool some_tags = false;
  int control_entries = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t bytes[ALIAS_ROW_HEAD_BYTES + ALIAS_ROW_TEXT_CAP];
    alias_row* row = rows[first_row + i].get();
    if (ct_read_record(archive, bytes, i) != CT_OK || !alias_row_decode({bytes, row_bytes}, row)) {
      rows.resize(first_row);
      fatal_key("F_READ_CT", key_log::yes, archive_name);
    }
    row->archive_record = i;
    if (sv_layout_current().alias_row) {
      alias_text_row_bind(task, row, bytes);
      os_wipe(bytes, sizeof bytes);  // the row's password
    } else if (by_string) {
      alias_connection_row_bind(task, row, bytes, alias_row_text_bytes());
      os_wipe(bytes, sizeof bytes);  // the connection string's password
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

