// The kit's cursor upkeep, the descriptor rule of a failed prepare, sv_prepare over the
// back-end's sv_prepare_ex, the unique-index describe's select and the client a log line names.
#include "core/backend/backend_kit.h"

#include <cstdlib>
#include <cstring>

#include "lib/msg_format.h"
#include "lib/sql_text.h"

SVSTMT* sv_prepare(SVSESS* session, char* text, SVDA* params, SVDA* results) {
  return sv_prepare_ex(session, text, params, results, 1);
}

void sv_release_descriptors(SVDA* params, SVDA* results, int owns) {
  if (owns != 1) return;
  if (params == results) results = nullptr;
  svda_destroy(params);
  svda_destroy(results);
}

void sv_cursor_link(SVSTMT* cursor) {
  SVSESS* session = cursor->session;
  cursor->next = session->cursors;
  session->cursors = cursor;
}

bool sv_cursor_unlink(SVSTMT* cursor) {
  if (!cursor || !cursor->session) return false;
  for (SVSTMT** link = &cursor->session->cursors; *link; link = &(*link)->next) {
    if (*link != cursor) continue;
    *link = cursor->next;
    cursor->next = nullptr;
    return true;
  }
  return false;
}

bool sv_cursor_listed(const SVSESS* session, const SVSTMT* cursor) {
  if (!session || !cursor) return false;
  for (const SVSTMT* c = session->cursors; c; c = c->next)
    if (c == cursor) return true;
  return false;
}

bool sv_cursor_set_text(SVSTMT* cursor, const char* text) {
  sv_cursor_free_text(cursor);
  const size_t n = std::strlen(text ? text : "");
  cursor->text = static_cast<char*>(std::malloc(n + 1));
  if (!cursor->text) return false;
  if (n) std::memcpy(cursor->text, text, n);
  cursor->text[n] = '\0';
  return true;
}

void sv_cursor_free_text(SVSTMT* cursor) {
  std::free(cursor->text);
  cursor->text = nullptr;
}

void sv_cursor_release_descriptors(SVSTMT* cursor) {
  sv_release_descriptors(cursor->params, cursor->results, 1);
  cursor->params = nullptr;
  cursor->results = nullptr;
}

namespace {

// The texts the kit keeps past the call that made them, one record per process.
struct kit_texts {
  // The unique-index describe's query: the statement in hand until the next describe.
  std::string index_query;
};

kit_texts& texts() {
  static kit_texts t;
  return t;
}

}  // namespace

SVDA* sv_describe_index_columns(SVSESS* session, const std::string& columns, const char* table,
                                sv_query_describer describe, const char* form) {
  std::string& text = texts().index_query;
  text = msg_format(form, columns, table ? table : "");
  return describe(session, text.data());
}

std::string sv_log_client(const SVSESS* session, const std::string& opener, const char* statement) {
  if (!session) return {};
  const char* serving = session->client_name;
  const bool insert = sql_verb(statement) == SQL_VERB_INSERT;
  if (insert && serving && serving[0] && opener != serving) return serving;
  return opener;
}
