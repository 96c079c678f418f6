// Alias rows of a back-end's own shape (sv_layout::alias_row): a login and a connection target,
// each a text of the row backed by a message tag named in the same row; and rows whose one text is
// a connection string that may hold a password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/aliases/alias_row.h"
#include "core/backend/backend.h"
#include "lib/ct_archive.h"
#include "platform/os/secret_text.h"

// Decoding into the row's control, status and message tags, name and texts; binding each text's
// handle to its tag (read once); re-reading the texts under the kernel lock (unless the row names
// no text tag); the connect parameters of such a row; and whether two rows name one database.
bool alias_text_row_decode(const sv_alias_row_format& format, std::span<const uint8_t> bytes, alias_row* out);
void alias_text_row_bind(int16_t task, alias_row* row, const uint8_t* bytes);
// Re-reading fills password (when given) with the password a login takes now; it is kept nowhere
// else. The params fill all but the password.
void alias_text_row_refresh(int16_t task, alias_row* row, secret_text* password);
void alias_text_row_params(const sv_alias_row_format& format, alias_row* row, const char* client_name,
                           connect_params* out);
// Where the rows are read from (the archive and its selected table), for a row's password to be
// read again at login; and that read, false (out empty) when the archive no longer gives it.
void alias_text_rows_set_archive(const ct_handle* archive);
bool alias_text_row_archive_password(const alias_row* row, secret_text* out);
bool alias_text_rows_same(const sv_alias_row_format& format, const alias_row& a, const alias_row& b);

// Rows whose text is a data source's connection string (sv_layout::connects_by_string), which may
// carry a password: the row keeps only a digest of it. Binding the text's tag (bytes: the row as
// read, text_bytes its text field) reads it once; a login's text is the tag's when it holds one,
// else the archive's row read again (empty when the archive no longer gives it).
void alias_connection_row_bind(int16_t task, alias_row* row, const uint8_t* bytes, size_t text_bytes);
void alias_connection_text(int16_t task, alias_row* row, size_t text_bytes, secret_text* out);
