// Alias rows of a back-end's own shape: a login and a connection target, each a text of the row
// backed by a message tag named in the same row, so that an operator can change the login of an
// alias at run time. The password is never logged here, nor kept in the row: a login reads it
// from its tag, or from the archive's row again, into a text that is wiped once the login is made.
#include "core/aliases/alias_text_rows.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "lib/byte_order.h"
#include "lib/ct_archive.h"
#include "platform/os/os.h"

namespace {

// Where the alias rows came from, to read a row's password again when a login needs it.
struct archive_place {
  std::string path;
  uint32_t table = 0;
};
archive_place& rows_archive() {
  static archive_place place;
  return place;
}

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

// The password as the row's other texts are refreshed: the tag's text when the tag changed to it
// (an empty one too) or still holds the text taken from it. False when the archive's is the one
// (also when a tag whose text was taken can no longer be read).
bool refresh_password(int16_t task, alias_row* row, secret_text* out) {
  out->clear();
  tag_handle& handle = row->texts[SV_ALIAS_PASSWORD].handle;
  if (!tag_is_bound(&handle)) return false;
  wiped_buffer<ALIAS_ROW_TEXT_CAP> read;
  handle.local = read.bytes;
  const int rc = tag_refresh(task, &handle);
  handle.local = nullptr;
  if (rc != 0) return false;
  const uint64_t digest = os_secret_digest(read.bytes);
  if (digest != row->password_read_digest) {
    row->password_read_digest = digest;
    row->password_from_tag = true;
  }
  if (row->password_from_tag) out->append(read.bytes);
  return row->password_from_tag;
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
    if (role != SV_ALIAS_PASSWORD) text_at(bytes, f.text_offset, f.text_bytes, t.text, sizeof t.text);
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
    if (role == SV_ALIAS_PASSWORD) {
      // The tag's text is read once to know whether it holds one; the text itself is not kept.
      wiped_buffer<ALIAS_ROW_TEXT_CAP> read;
      row->password_read_digest = os_secret_digest("");
      tag_handle_init(&t.handle, read.bytes, VK_MESSAGE, static_cast<int16_t>(f.text_bytes - 1));
      if (tag_bind_text(task, &t.handle, bytes + f.tag_offset, "") == 0) {
        row->password_read_digest = os_secret_digest(read.bytes);
        row->password_from_tag = read.bytes[0] != '\0';
      }
      t.handle.local = nullptr;
      continue;
    }
    // The archive's text stays the default while the tag holds none and has not changed since.
    char archive[ALIAS_ROW_TEXT_CAP];
    std::memcpy(archive, t.text, sizeof archive);
    tag_handle_init(&t.handle, t.text, VK_MESSAGE, static_cast<int16_t>(f.text_bytes - 1));
    if (tag_bind_text(task, &t.handle, bytes + f.tag_offset, archive) == 0) std::memcpy(t.read, t.text, sizeof t.read);
    if (t.text[0] == '\0') std::memcpy(t.text, archive, sizeof t.text);
  }
}

void alias_text_rows_set_archive(const ct_handle* archive) {
  archive_place& place = rows_archive();
  place.path = ct_path(archive);
  if (ct_selected_table(archive, &place.table) != CT_OK) place.path.clear();
}

namespace {

// The text field (at offset, text_bytes long) of the row's record in the archive, read again into
// out; false (out empty) when the archive no longer gives it. The record must still be this
// alias's: an archive changed since start-up gives no text.
bool archive_row_text(const alias_row* row, size_t row_bytes, size_t name_offset, size_t offset, size_t text_bytes,
                      secret_text* out) {
  out->clear();
  const archive_place& place = rows_archive();
  if (place.path.empty() || text_bytes == 0 || offset + text_bytes > row_bytes) return false;
  ct_handle archive;
  wiped_buffer<ALIAS_ROW_HEAD_BYTES + ALIAS_ROW_TEXT_CAP> bytes;
  std::span<uint8_t> record(reinterpret_cast<uint8_t*>(bytes.bytes), row_bytes);
  const bool read = row_bytes <= sizeof bytes.bytes && ct_open(&archive, nullptr, place.path.c_str()) == CT_OK &&
                    ct_select(&archive, place.table) == CT_OK && archive.table.record_size == row_bytes &&
                    ct_read_record(&archive, record, row->archive_record) == CT_OK;
  ct_close(&archive);
  if (!read) return false;
  char name[ALIAS_ROW_NAME_BYTES];
  text_at(record, name_offset, ALIAS_ROW_NAME_BYTES, name, sizeof name);
  if (std::strcmp(name, row->name) != 0) return false;
  const char* from = bytes.bytes + offset;
  out->append(from, std::min(strnlen(from, text_bytes), text_bytes - 1));
  return true;
}

}  // namespace

bool alias_text_row_archive_password(const alias_row* row, secret_text* out) {
  out->clear();
  const sv_alias_row_format* format = sv_layout_current().alias_row;
  if (!format) return false;
  const sv_alias_text& f = format->texts[SV_ALIAS_PASSWORD];
  return archive_row_text(row, format->row_bytes, format->name_offset, f.text_offset, f.text_bytes, out);
}

void alias_text_row_refresh(int16_t task, alias_row* row, secret_text* password) {
  bool from_tag = false;
  const bool lock = any_text_tag(row);
  if (lock) vk_lock(task);
  for (int role = 0; role < SV_ALIAS_TEXTS; ++role) {
    alias_row::backed_text& t = row->texts[role];
    if (role == SV_ALIAS_PASSWORD) {
      if (password) from_tag = refresh_password(task, row, password);
      continue;
    }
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
  // The archive is read outside the kernel's lock.
  if (password && !from_tag) alias_text_row_archive_password(row, password);
  std::memcpy(row->database, row->texts[SV_ALIAS_TARGET].text, sizeof row->database);
}

void alias_text_row_params(const sv_alias_row_format& format, alias_row* row, const char* client_name,
                           connect_params* out) {
  out->user = row->texts[SV_ALIAS_USER].text;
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

void alias_connection_row_bind(int16_t task, alias_row* row, const uint8_t* bytes, size_t text_bytes) {
  // The tag's text is read once for its digest; the text itself is not kept.
  wiped_buffer<ALIAS_ROW_TEXT_CAP> read;
  const size_t n = std::min(text_bytes, sizeof read.bytes);
  tag_handle_init(&row->database_handle, read.bytes, VK_MESSAGE, static_cast<int16_t>(n - 1));
  tag_bind_text(task, &row->database_handle, bytes, "");
  row->database_handle.local = nullptr;
  const char* archive = reinterpret_cast<const char*>(bytes + ALIAS_ROW_HEAD_BYTES);
  row->database_digest = read.bytes[0] ? os_secret_digest(read.bytes)
                                       : os_secret_digest(archive, strnlen(archive, n - 1));
}

void alias_connection_text(int16_t task, alias_row* row, size_t text_bytes, secret_text* out) {
  out->clear();
  if (tag_is_bound(&row->database_handle)) {
    wiped_buffer<ALIAS_ROW_TEXT_CAP> read;
    row->database_handle.local = read.bytes;
    const int rc = tag_refresh(task, &row->database_handle);
    row->database_handle.local = nullptr;
    if (rc == 0) out->append(read.bytes);
  }
  // A tag that holds no text (or can no longer be read) leaves the archive's text in use.
  if (out->empty()) archive_row_text(row, ALIAS_ROW_HEAD_BYTES + text_bytes, ALIAS_ROW_HEAD_BYTES - ALIAS_ROW_NAME_BYTES,
                                     ALIAS_ROW_HEAD_BYTES, text_bytes, out);
  row->database_digest = os_secret_digest(out->data(), out->size());
}
