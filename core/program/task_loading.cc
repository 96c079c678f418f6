// The task archive walk, the mailbox table and the minute tag.
#include "core/program/task_loading.h"

#include <cctype>
#include <new>
#include <string>
#include <vector>

#include "core/aliases/alias_loading.h"
#include "core/aliases/aliases.h"
#include "core/base/task_options.h"
#include "core/base/task_state.h"
#include "core/base/task_status.h"
#include "core/base/trigger_table.h"
#include "core/program/mailbox_intake.h"
#include "core/protocol/mailbox_reply.h"
#include "core/schema/schema_loading.h"
#include "core/sessions/sessions.h"
#include "core/sessions/statements.h"
#include "lib/byte_order.h"
#include "lib/ct_global.h"
#include "lib/log_file.h"
#include "lib/path_obj.h"

namespace {

enum : uint16_t { TABLE_ALIASES = 0, TABLE_MAILBOXES = 1, TABLE_OTHER = 2 };

constexpr uint32_t MAILBOX_ROW_SIZE = 4;
constexpr size_t DOMAIN_MAX = 9;
constexpr uint32_t HIGHEST_INSTANCE = 9;

// Where the walk found the task's alias and mailbox tables, and how many of each.
struct archive_tables {
  uint32_t alias_table = 0;
  uint32_t mailbox_table = 0;
  int alias_count = 0;
  int mailbox_count = 0;
};

// The archive name task_archive_name returns, valid until its next call.
struct archive_name_text {
  std::string text;
};

archive_name_text& archive_name() {
  static archive_name_text n;
  return n;
}

// The table's instance: the header's first signed 16-bit field, -1 counting as 0. A header too short
// to hold it belongs to instance 0.
int table_instance(const std::vector<uint8_t>& header) {
  le_reader r{header};
  int16_t instance = le_read_i16(r);
  if (!r.ok || instance == -1) return 0;
  return instance;
}

void select_and_read_header(ct_handle* archive, uint32_t index, const char* name, std::vector<uint8_t>* header) {
  if (ct_select(archive, index) != CT_OK) fatal_message("F_READ_CT", name);
  try {
    header->assign(archive->table.header_length, 0);
  } catch (const std::bad_alloc&) {
    fatal_message("F_NO_MEMORY");
  }
  if (ct_read_header(archive, *header) != CT_OK) fatal_message("F_READ_CT", name);
}

// Walks the tables of the task's instance in archive order, counting alias and mailbox tables and
// stopping once one of each was seen. The tables themselves are loaded afterwards, aliases first, so
// that the trigger table has its specified order whatever order the archive lists them in.
archive_tables walk_tables(ct_handle* archive, const char* name) {
  archive_tables found;
  std::vector<uint8_t> header;
  for (uint32_t i = 0; i < archive->table_count; ++i) {
    select_and_read_header(archive, i, name, &header);
    if (static_cast<uint32_t>(table_instance(header)) != hist_task().instance) continue;
    switch (archive->table.type) {
      case TABLE_ALIASES:
        if (found.alias_count++ == 0) found.alias_table = i;
        break;
      case TABLE_MAILBOXES:
        if (found.mailbox_count++ == 0) found.mailbox_table = i;
        break;
      case TABLE_OTHER:
        break;
      default:
        fatal_message("F_BAD_TYPE", name);
    }
    if (found.alias_count > 0 && found.mailbox_count > 0) break;
  }
  return found;
}

// The tag the domain's global.ct lists under the key (the minute tag, the key-10 tag), or -1:-1.
vk_ref global_tag(uint32_t key) {
  vk_ref ref = VK_NO_REF;
  ct_resolve_global_tags(&ref, 1, &key);
  return ref;
}

vk_ref read_mailbox_row(ct_handle* archive, uint32_t row, const char* name) {
  uint8_t bytes[MAILBOX_ROW_SIZE];
  if (ct_read_record(archive, bytes, row) != CT_OK) fatal_message("F_READ_CT", name);
  le_reader r{bytes};
  return vk_ref_unpack(le_read_u32(r));
}

// The first 16 bits of the minute tag's new value.
int16_t minute_value(const vk_value& value) {
  switch (value.type) {
    case VK_LONG:
      return static_cast<int16_t>(value.i32 & 0xFFFF);
    case VK_FLOAT:
      return static_cast<int16_t>(value.f64);
    default:
      return value.i16;
  }
}

bool is_mailbox(vk_ref ref) {
  int16_t type = -1;
  return vk_tag_types(&ref, 1, &type) == 0 && type == VK_MAILBOX;
}

}  // namespace

void load_mailbox_table(ct_handle* archive, const char* archive_name) {
  const auto key10_callback = hist_task().program ? hist_task().program->key10_callback : nullptr;
  vk_ref key10 = VK_NO_REF;
  if (key10_callback) {
    key10 = global_tag(CT_KEY_WINDOW_PUMP);
    if (key10.type == VK_NO_REF.type) fatal_message("F_BADMINTAG");
  }
  vk_ref minute = global_tag(CT_KEY_MINUTE);
  if (minute.type == VK_NO_REF.type) fatal_message("F_BADMINTAG");
  if (archive->table.record_size != MAILBOX_ROW_SIZE) fatal_message("F_BAD_MBOX_FMT", archive_name);
  uint32_t rows = archive->table.record_count;
  if (rows == 0) fatal_message("F_NO_MBX", archive_name);

  trigger_table& t = triggers();
  const int tick_entries = key10_callback ? 2 : 1;
  if (!trigger_table_grow(TRIGGER_AT_END, static_cast<int>(rows) + tick_entries)) fatal_message("F_NO_MEMORY");
  // The key-10 tag stands first: it is the entry the mailbox callback polls right after the alias
  // control tags between two messages.
  if (key10_callback && trigger_register(key10, key10_callback) < 0) fatal_message("F_GTMINPROH");
  if (trigger_register(minute, on_minute_tick) < 0) fatal_message("F_GTMINPROH");
  try {
    t.waiting.assign(rows, 0);
  } catch (const std::bad_alloc&) {
    fatal_message("F_NO_MEMORY");
  }
  for (uint32_t row = 0; row < rows; ++row) {
    vk_ref mailbox = read_mailbox_row(archive, row, archive_name);
    if (!is_mailbox(mailbox)) fatal_message("F_BAD_MBX", archive_name);
    if (trigger_register(mailbox, on_mailbox) < 0) fatal_message("F_DUP_MBX", archive_name);
  }
  t.mailbox_count = static_cast<int>(rows);
  trigger_table_trim();
}

const char* task_archive_name(const hist_program& program) {
  std::string& name = archive_name().text;
  name = "ct/???hist.ct";
  for (size_t i = 0; i < 3 && program.task_name[i] != '\0'; ++i) {
    name[3 + i] = static_cast<char>(std::tolower(static_cast<unsigned char>(program.task_name[i])));
  }
  if (program.archive_third_letter != 0) name[5] = program.archive_third_letter;
  return name.c_str();
}

void load_task_config() {
  hist_task_state& task = hist_task();
  const std::string name = task_archive_name(*task.program);
  report_message("S_LOADING", name);

  char domain[VK_TEXT_SIZE] = {};
  vk_environment("VQDOMAIN", domain, sizeof domain);
  std::string path = std::string(domain).substr(0, DOMAIN_MAX);
  // Without a domain there is no place for the archive (and "/ct/..." must not name the root).
  ct_handle archive;
  const std::string relative = path + "/" + name;
  // The failure names the whole path, the domain's folder under the task's CT directory, so that
  // an operator sees where the archive was looked for.
  if (path.empty()) fatal_message("F_OPEN_CT", name + " (the kernel names no VQDOMAIN)");
  if (ct_open(&archive, task.ct_directory, relative.c_str()) != CT_OK)
    fatal_message("F_OPEN_CT", path_join(task.ct_directory, relative.c_str()));
  if (archive.table_count == 0 || task.instance > HIGHEST_INSTANCE) fatal_message("F_NO_CTS", name);

  archive_tables found = walk_tables(&archive, name.c_str());
  if (found.mailbox_count != 1) fatal_message("F_CNT_MBX", name, found.mailbox_count);
  if (found.alias_count != 1) fatal_message("F_CNT_SYS", name, found.alias_count);

  if (ct_select(&archive, found.alias_table) != CT_OK) fatal_message("F_READ_CT", name);
  load_system_table(&archive, name.c_str());
  if (ct_select(&archive, found.mailbox_table) != CT_OK) fatal_message("F_READ_CT", name);
  load_mailbox_table(&archive, name.c_str());
  ct_close(&archive);
  load_schemas();
}

int32_t on_minute_tick(const vk_value* value, int /*index*/) {
  // Nothing done here answers a client: the request being served, if any, gets its reply later.
  current_request_state& request = current_request();
  const vk_ref reply = request.header.reply;
  request.header.reply = VK_NO_REF;
  const hist_settings& settings = hist_options();
  if (settings.statement_idle_limit > 0) stmt_idle_sweep();
  if (settings.session_idle_limit > 0) session_idle_sweep();
  if (value != nullptr && minute_value(*value) == 0) {
    const char* open_log = log_name();
    log_rotate(open_log[0] != '\0' ? open_log : hist_log_prefix());
  }
  request.header.reply = reply;
  return 0;
}
