// Alias rows of a back-end's own shape: a login and a connection target, each a text of the row
// backed by a message tag named in the same row, so that an operator can change the login of an
// alias at run time. The password is a text like the others and is never logged here.
#include "core/aliases/alias_text_rows.h"

#include <algorithm>
#include <cstring>

#include "lib/byte_order.h"

namespace {

vk_ref ref_at(std::span<const uint8_t> bytes, size_t offset) {
  le_reader r{bytes.subspan(std::min(offset, bytes.size()))};
  const uint32_t packed = le_read_u32(r);
  return r.ok ? vk_ref_unpack(packed) : VK_NO_REF;
}

void text_at(std::span<const uint8_t> bytes, size_t offset, size_t size, char* out, size_t out_size) {
  out[0] = '\0';
  if (size == 0 || offset + size > bytes.size()) return;
  const char* from = reinterpret_cast<const char*>(bytes.data() + offset);
  const size_t n = std::min({strnlen(from, size), size - 1, out_size - 1});
  std::memcpy(out, from, n);
  out[n] = '\0';
}

bool any_text_tag(const alias_row* row) {
  for (const alias_row::backed_text& t : row->texts)
    if (alias_tag_set(t.tag)) return true;
  return false;
}

}  // namespace

bool alias_text_row_decode(const sv_alias_row_format& format, std::span<const uint8_t> bytes, alias_row* out) {
  if (bytes.size() != format.row_bytes) return false;
  out->control_tag = ref_at(bytes, format.control_offset);
  out->status_tag = ref_at(bytes, format.status_offset);
  out->message_tag = ref_at(bytes, format.message_offset);
  out->database_tag = VK_NO_REF;
  text_at(bytes, format.name_offset, ALIAS_ROW_NAME_BYTES, out->name, sizeof out->name);
  for (int role = 0; role < SV_ALIAS_TEXTS; ++role) {
    const sv_alias_text& f = format.texts[role];
    alias_row::backed_text& t = out->texts[role];
    t.tag = f.text_bytes ? ref_at(bytes, f.tag_offset) : VK_NO_REF;
    text_at(bytes, f.text_offset, f.text_bytes, t.text, sizeof t.text);
  }
  const char* target = out->texts[SV_ALIAS_TARGET].text;
  std::memcpy(out->archive_database, target, sizeof out->archive_database);
  std::memcpy(out->database, target, sizeof out->database);
  return true;
}

void alias_text_row_bind(int16_t task, alias_row* row, const uint8_t* bytes) {
  const sv_alias_row_format& format = *sv_layout_current().alias_row;
  for (int role = 0; role < SV_ALIAS_TEXTS; ++role) {
    const sv_alias_text& f = format.texts[role];
    if (f.text_bytes == 0) continue;
    alias_row::backed_text& t = row->texts[role];
    // The archive's text stays the default while the tag holds none and has not changed since.
    char archive[ALIAS_ROW_TEXT_CAP];
    std::memcpy(archive, t.text, sizeof archive);
    tag_handle_init(&t.handle, t.text, VK_MESSAGE, static_cast<int16_t>(f.text_bytes - 1));
    if (tag_bind_text(task, &t.handle, bytes + f.tag_offset, archive) == 0) std::memcpy(t.read, t.text, sizeof t.read);
    if (t.text[0] == '\0') std::memcpy(t.text, archive, sizeof t.text);
  }
}

void alias_text_row_refresh(int16_t task, alias_row* row) {
  const bool lock = any_text_tag(row);
  if (lock) vk_lock(task);
  for (alias_row::backed_text& t : row->texts) {
    if (!tag_is_bound(&t.handle)) continue;
    char kept[ALIAS_ROW_TEXT_CAP];
    std::memcpy(kept, t.text, sizeof kept);
    // A text the tag changed to is taken, an empty one too (an operator blanks a login so); a tag
    // that still holds what it held keeps the row's text (the archive's beside a tag never set).
    if (tag_refresh(task, &t.handle) != 0 || std::strcmp(t.text, t.read) == 0)
      std::memcpy(t.text, kept, sizeof t.text);
    else
      std::memcpy(t.read, t.text, sizeof t.read);
  }
  if (lock) vk_unlock(task);
  std::memcpy(row->database, row->texts[SV_ALIAS_TARGET].text, sizeof row->database);
}

void alias_text_row_params(const sv_alias_row_format& format, alias_row* row, const char* client_name,
                           connect_params* out) {
  out->user = row->texts[SV_ALIAS_USER].text;
  out->password = row->texts[SV_ALIAS_PASSWORD].text;
  out->database = format.texts[SV_ALIAS_DATABASE].text_bytes ? row->texts[SV_ALIAS_DATABASE].text : row->name;
  out->client_name = client_name ? client_name : "";
  out->target = row->texts[SV_ALIAS_TARGET].text;
  out->flag = 0;
}

bool alias_text_rows_same(const sv_alias_row_format& format, const alias_row& a, const alias_row& b) {
  for (int role = 0; role < SV_ALIAS_TEXTS; ++role)
    if ((format.same_database_roles & (1u << role)) && std::strcmp(a.texts[role].text, b.texts[role].text) != 0)
      return false;
  return true;
}
