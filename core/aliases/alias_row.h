// One row of the alias table, as the archive holds it and as it is kept for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/backend/backend.h"
#include "lib/tag_handle.h"
#include "platform/kernel/kernel.h"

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

struct DBALIAS;  // the row's alias: core/aliases/aliases.h

// A row kept in memory for the whole run, with the handle that backs its database text.
struct alias_row {
  vk_ref database_tag = VK_NO_REF;
  vk_ref control_tag = VK_NO_REF;
  vk_ref status_tag = VK_NO_REF;
  vk_ref message_tag = VK_NO_REF;
  char name[ALIAS_ROW_NAME_BYTES] = {};
  // The database text in use: the archive's text, or the database-text tag's when it holds one.
  // A data source's connection string (which may carry a password) is not kept: both stay empty,
  // the digest tells the text in use apart, and a login reads it again (alias_connection_text).
  char database[ALIAS_ROW_TEXT_CAP] = {};
  char archive_database[ALIAS_ROW_TEXT_CAP] = {};  // the archive's own text
  uint64_t database_digest = 0;
  tag_handle database_handle;
  DBALIAS* alias = nullptr;
  // A row of the layout's own shape (sv_layout::alias_row): its texts by role, each with the tag
  // that backs it; the texts are the tags' values as last read. The password's text and read
  // stay empty: a login reads the password from its tag, or from the archive's row when the tag
  // gave none, and keeps it no longer than the login takes (alias_text_row_refresh).
  struct backed_text {
    vk_ref tag = VK_NO_REF;
    char text[ALIAS_ROW_TEXT_CAP] = {};
    char read[ALIAS_ROW_TEXT_CAP] = {};  // the tag's own text as last read
    tag_handle handle;
  };
  backed_text texts[SV_ALIAS_TEXTS];
  // The password's tag as last read, as a digest (os_secret_digest), and whether its text is the
  // one in use (else the archive's is).
  uint64_t password_read_digest = 0;
  bool password_from_tag = false;
  uint32_t archive_record = 0;  // the row's index in the archive's alias table
};

// A tag reference of a row names a tag unless its type half is -1.
inline bool alias_tag_set(vk_ref ref) { return ref.type != VK_NO_REF.type; }
