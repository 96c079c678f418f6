// XBS_ARCV's report: the engine's message texts (engine_errors.h) handed to the kit's report, the
// library's texts named by table for the reply, and the last table's unique keys on a duplicate.
#include "backends/xbase/engine_report.h"

#include <vector>

#include "backends/xbase/engine/engine_database.h"
#include "backends/xbase/engine/engine_errors.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"

const char* sv_errmsg(SVSESS*, int32_t code) {
  // When memory refuses the text, the refusal is the last failure and the text stays as it was.
  sv_memory_guarded([&] {
    engine_error_message(code);
    // A library report names files by their paths on the server: the reply names the table.
    if (code == XB_ERR_KIT) xb_set_last_text(library_text_for_reply(sv_last_text()));
  });
  return sv_last_text().c_str();
}

sv_error_context sv_error_line(SVSESS* session, int32_t code) {
  sv_error_context context;
  if (session && sv_in_hand().session == session) {
    context = sv_in_hand_context();
    // The line names the client task of the session served, as on the other programs.
    if (!context.client && session->client_name && session->client_name[0]) context.client = session->client_name;
  }
  context.logged = code != 0 && engine_status_logged(sv_report().status);
  return context;
}

namespace {

std::string* duplicate_detail(std::string* buffer) {
  const open_table* last = buffer ? last_table_open() : nullptr;
  if (!last || sv_report().status != HSDUPLICATE) return nullptr;
  std::vector<duplicate_key_tag> tags;
  for (const index_row& row : last->indexes) {
    XbaseTag* tag = xbase_tag(last->data, row.tag);
    if (!tag || xbase_tag_unique(tag) == 0) continue;
    duplicate_key_tag cols;
    for (int col : row.columns) {
      const column_row& c = last->columns[size_t(col)];
      cols.push_back({c.name, xbase_field_text(c.field)});
    }
    tags.push_back(std::move(cols));
  }
  *buffer = duplicate_detail_text(tags);
  return buffer->empty() ? nullptr : buffer;
}

}  // namespace

// A detail memory refuses is left out.
std::string* sv_duplicate_detail(std::string* buffer) {
  return sv_memory_guarded([&] { return duplicate_detail(buffer); }, nullptr);
}

std::string* sv_error_detail(std::string* buffer) { return sv_duplicate_detail(buffer); }
