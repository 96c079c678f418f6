// Database contexts, open tables and the cursors' links to them; the catalogue table itself is
// catalogue_table.cc, the tables' records and files open_table.cc.
#include "backends/xbase/engine/engine_database.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "backends/xbase/engine/catalogue_table.h"
#include "backends/xbase/engine/engine_clock.h"
#include "backends/xbase/engine/engine_dir_lock.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_settings.h"
#include "backends/xbase/engine/engine_slots.h"
#include "backends/xbase/engine/session_record.h"
#include "core/backend/backend_kit.h"
#include "core/backend/shared_logins.h"
#include "core/backend/zalloc.h"
#include "lib/string_helpers.h"
#include "platform/os/os.h"

namespace {

// The database contexts of the process, one per directory.
struct database_list {
  sv_shared_logins<db_context> contexts;  // shared by the directory's real path
  // Set while a table is being released, so that reopening the catalogue for its row never
  // evicts another table in the middle of a release.
  bool releasing = false;
};
database_list databases;

// The write-out of the tables changed by the request in hand (hold_changed_table), or by the
// requests of an open write group.
struct write_out_state {
  std::vector<open_table*> changed;
  // The library code of a write-out that failed when one of the tables was closed before the
  // request's end.
  int failure = 0;
  bool group_open = false;
};
write_out_state write_out;

// The table row written (catalogue_write_table_row), the catalogue reopened first when an earlier
// statement closed it, so that a table's close is never lost from its row. Memory refused on the
// way fails it (-1, memory refused) with the catalogue's locks let go.
int write_table_row(db_context* ctx, const std::string& name, const char* flag, const std::string* ring) {
  return sv_memory_guarded(
      [&] {
        if (ctx && !ctx->system && !open_system_table(ctx, false)) return -1;
        return catalogue_write_table_row(ctx, name, flag, ring);
      },
      [&] {
        sv_memory_guarded([&] { catalogue_unlock(ctx); });
        return -1;
      });
}

bool flag_true(const std::string& text) {
  return !text.empty() && (text[0] == 'T' || text[0] == 'Y' || text[0] == 't' || text[0] == 'y');
}

void remove_from(std::vector<open_table*>& list, open_table* t) {
  list.erase(std::remove(list.begin(), list.end(), t), list.end());
}

// Closes the tables of the context its last session left; the kit then unlists and deletes it.
void close_database(db_context* ctx) {
  // User tables first, so that their rows can still be written; the catalogue last.
  std::vector<open_table*> tables = ctx->tables;
  for (open_table* t : tables) {
    if (t == ctx->system) continue;
    t->set_tag(TABLE_TAG_USER);
    if (t == ctx->serial) ctx->serial = nullptr;
    release_table(ctx, t);
  }
  if (open_table* sys = ctx->system) {
    sys->set_tag(TABLE_TAG_USER);
    ctx->system = nullptr;
    release_table(ctx, sys);
  }
  for (open_table* t : std::vector<open_table*>(ctx->tables)) {  // anything a release reopened
    t->set_tag(TABLE_TAG_USER);
    if (t == ctx->system) ctx->system = nullptr;
    release_table(ctx, t);
  }
  xb_errors.last_table = 0;
}

struct catalogue_index {
  std::string name, tag, columns;
};

open_table* open_table_indexes(db_context* ctx, open_table* t, int slot, const std::string& name,
                               const std::string& data_file, unsigned long ring_max, unsigned long ring_cur,
                               const std::vector<catalogue_index>& indexes);

open_table* open_table_rows(db_context* ctx, const std::string& name) {
  if (!ctx->system) return nullptr;
  if (find_table_row(ctx, name) != 0) {
    catalogue_unlock(ctx);
    return nullptr;
  }
  open_table* sys = ctx->system;
  std::string data_file;
  unsigned long ring_max = 0, ring_cur = 0;
  std::vector<catalogue_index> indexes;
  try {
    xbase_go(sys->data, sys->remembered);
    data_file = catalogue_word(sys, CAT_TFILE);
    if (!catalogue_file_name_ok(data_file)) {
      sv_last_error = XB_ERR_NODBFILE;  // a row that names a file outside the directory
      return nullptr;
    }
    if (engine_config().refuse_unclean_tables && flag_true(catalogue_field(sys, CAT_UNIQFLAG))) {
      sv_last_error = XB_ERR_CORRDBF;
      return nullptr;
    }
    parse_ring_text(catalogue_field(sys, CAT_INDX_EXP), &ring_max, &ring_cur);
    for (long rec : catalogue_rows(ctx, name)) {
      if (xbase_go(sys->data, rec) != XBASE_OK) continue;
      if (catalogue_row_is_table(sys)) continue;
      indexes.push_back({catalogue_word(sys, CAT_INAME), catalogue_word(sys, CAT_IFILE), catalogue_field_trimmed(sys, CAT_INDX_COL)});
    }
  } catch (const std::bad_alloc&) {
    catalogue_unlock(ctx);  // the catalogue's locks go with the refused read
    throw;
  }
  catalogue_unlock(ctx);

  const std::string data_path = database_path(ctx, data_file);
  const int slot = alloc_file_slot(ctx, int(indexes.size()) + 1);
  open_table* t = open_data_file(data_path);
  if (!t) {
    free_file_slot(slot);
    return nullptr;
  }
  try {
    return open_table_indexes(ctx, t, slot, name, data_file, ring_max, ring_cur, indexes);
  } catch (const std::bad_alloc&) {
    // What the open made goes with it when memory refuses a later step.
    free_file_slot(slot);
    t->context = nullptr;
    free_open_table(t);
    throw;
  }
}

// The rest of open_table_rows on the data file it opened: the table's record and its index file.
open_table* open_table_indexes(db_context* ctx, open_table* t, int slot, const std::string& name,
                               const std::string& data_file, unsigned long ring_max, unsigned long ring_cur,
                               const std::vector<catalogue_index>& indexes) {
  t->name = name;
  t->data_file = data_file;
  t->ring_max = ring_max;
  t->ring_cur = ring_cur;
  t->context = ctx;
  if (t->ring_cur > 0) {
    long count = xbase_record_count(t->data);
    if (count >= 0 && long(t->ring_cur) > count) t->ring_cur = static_cast<unsigned long>(count);
    if (t->ring_cur > 0) xbase_go(t->data, long(t->ring_cur));
  }
  t->ring_saved = ring_cur;
  if (!indexes.empty()) {
    const std::string mdx = index_file_name(data_file);
    if (open_index_file(database_path(ctx, mdx), t) != 0) {
      free_file_slot(slot);
      t->context = nullptr;
      free_open_table(t);
      return nullptr;
    }
    XbaseIndex* handle = t->indexes.front().index;
    t->indexes.clear();
    for (const catalogue_index& ci : indexes) {
      index_row row;
      row.name = ci.name;
      row.tag = ci.tag;
      row.file = mdx;
      row.index = handle;
      size_t start = 0;
      while (start < ci.columns.size()) {
        size_t end = ci.columns.find_first_of(", ", start);
        if (end == std::string::npos) end = ci.columns.size();
        std::string col = ci.columns.substr(start, end - start);
        start = end + 1;
        if (col.empty()) continue;
        for (size_t i = 0; i < t->columns.size(); ++i) {
          if (string_equal_nocase(t->columns[i].name, col)) {
            if (row.columns.size() < MAX_KEY_COLUMNS) row.columns.push_back(int(i));
            break;
          }
        }
      }
      if (XbaseTag* tag = xbase_tag(t->data, row.tag)) row.key_type = xbase_tag_key_type(tag);
      t->indexes.push_back(std::move(row));
    }
    if (last_xbase_error_code < 0) last_xbase_error_code = 0;  // a missing tag is a result only
  }
  write_table_row(ctx, name, "T", nullptr);
  touch_file_slot(t, slot);
  return t;
}

}  // namespace

// ---- Texts -------------------------------------------------------------------------------------

open_table* last_table_open() {
  if (xb_errors.last_table == 0) return nullptr;
  for (const auto& ctx : databases.contexts.logins)
    for (open_table* t : ctx->tables)
      if (t->opening == xb_errors.last_table) return t;
  return nullptr;
}

std::string library_text_for_reply(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t slash; (slash = text.find('/', at)) != std::string::npos;) {
    // The library's pieces are joined by blanks: a path is the word that holds the slash.
    std::size_t begin = text.rfind(' ', slash);
    begin = begin == std::string::npos || begin < at ? at : begin + 1;
    std::size_t end = text.find(' ', slash);
    if (end == std::string::npos) end = text.size();
    const std::string path = text.substr(begin, end - begin);
    std::string file = path.substr(path.rfind('/') + 1);
    if (const open_table* last = last_table_open();
        last && (file == last->data_file || file == index_file_name(last->data_file)))
      file = last->name;
    out.append(text, at, begin - at);
    out += file;
    at = end;
  }
  out.append(text, at, std::string::npos);
  return out;
}

// ---- Files -------------------------------------------------------------------------------------

void free_open_table(open_table* t) {
  if (!t) return;
  const auto held = std::find(write_out.changed.begin(), write_out.changed.end(), t);
  const bool was_held = held != write_out.changed.end();
  if (was_held) write_out.changed.erase(held);
  if (const int code = close_data_file(t); code != 0 && was_held && write_out.failure == 0) write_out.failure = code;
  if (t->name != SYSTEM_TABLE_NAME) write_table_row(t->context, t->name, "F", nullptr);
  delete t;
}

void hold_changed_table(open_table* t) {
  if (t && std::find(write_out.changed.begin(), write_out.changed.end(), t) == write_out.changed.end())
    write_out.changed.push_back(t);
}

void write_group_open() { write_out.group_open = true; }

bool write_group_is_open() { return write_out.group_open; }

int write_group_close() {
  write_out.group_open = false;
  return write_out_changed_tables();
}

void write_group_before_change(open_table* table) {
  if (!write_out.group_open || !table || !table->data) return;
  if (std::find(write_out.changed.begin(), write_out.changed.end(), table) != write_out.changed.end()) return;
  const bool clash = std::any_of(write_out.changed.begin(), write_out.changed.end(), [table](const open_table* held) {
    return held->data && xbase_same_file(held->data, table->data);
  });
  if (!clash || write_out_changed_tables() == 0) return;
  // The rows of the group's earlier requests failed: its close reports it; this request goes on.
  write_out.failure = xb_errors.sv_kit_code < 0 ? xb_errors.sv_kit_code : E4WRITE;
  last_xbase_error_code = 0;
  sv_report_clear();
}

int write_out_changed_tables() {
  int failure = std::exchange(write_out.failure, 0);
  const uint64_t kept_last = xb_errors.last_table;  // the duplicate detail of a failed row reads it
  bool refused = false;
  for (open_table* t : std::exchange(write_out.changed, {})) {
    // Memory refused to one table's write-out fails it; the other tables are still written out.
    const int rc = sv_memory_guarded(
        [t] {
          int written = t->data ? xbase_unlock(t->data) : 0;
          // A ring's place goes to its catalogue row with the rows that moved it, so that after a
          // crash the next row overwrites the oldest one, not one just written. The rows come
          // first: a crash between the two leaves the place of the request before, which the
          // reply never confirmed.
          if (written == 0 && t->ring_max > 0 && t->ring_cur != t->ring_saved && t->context) {
            const std::string ring = ring_text(t->ring_max, t->ring_cur);
            written = write_table_row(t->context, t->name, nullptr, &ring);
            if (written == 0) t->ring_saved = t->ring_cur;
          }
          return written;
        },
        [&] {
          refused = true;
          return 0;
        });
    if (rc == 0) continue;
    if (failure == 0) failure = last_xbase_error_code < 0 ? last_xbase_error_code : E4WRITE;
    last_xbase_error_code = 0;  // the other tables are still written out
  }
  xb_errors.last_table = kept_last;
  if (failure == 0 && refused) {
    sv_memory_refused();
    return -1;
  }
  if (failure == 0) return 0;
  last_xbase_error_code = failure;
  sv_latch_kit_error();
  return -1;
}

// ---- Contexts ----------------------------------------------------------------------------------

const std::list<std::unique_ptr<db_context>>& database_contexts() { return databases.contexts.logins; }

db_context* attach_database(xb_session* session, const char* directory) {
  os_entry_info info;
  if (!directory || os_stat(directory, &info) != 0 || !info.is_dir) {
    sv_last_error = XB_ERR_NODBDIR;
    return nullptr;
  }
  const std::string real = os_real_path(directory);
  if (real.empty()) {
    sv_last_error = XB_ERR_NODBDIR;
    return nullptr;
  }
  const auto same_directory = [&](const db_context& c) { return c.directory == real; };
  const auto open_database = [&]() -> std::unique_ptr<db_context> {
    // One historian process at a time on a directory.
    if (int code = lock_database_directory(real); code != 0) {
      sv_last_error = code;
      return nullptr;
    }
    xb_errors.last_table = 0;
    auto ctx = std::make_unique<db_context>();
    std::memcpy(ctx->tag, "HSDBASE", sizeof "HSDBASE");
    ctx->directory = real;
    if (!open_system_table(ctx.get(), true)) return nullptr;
    return ctx;
  };
  db_context* ctx = sv_login_attach(databases.contexts, session, same_directory, open_database, sv_memory_refused);
  if (ctx) session->context = ctx;
  return ctx;
}

void detach_database(xb_session* session) {
  db_context* ctx = session->context;
  if (!ctx) return;
  session->context = nullptr;
  sv_login_leave(databases.contexts, ctx, session, close_database);
}

// ---- Tables ------------------------------------------------------------------------------------

open_table* open_system_table(db_context* ctx, bool create_allowed) {
  if (ctx->system) return ctx->system;
  const int slot = databases.releasing ? -1 : alloc_file_slot(ctx, 2);
  open_table* t = open_system_files(ctx, create_allowed);
  if (!t) {
    free_file_slot(slot);
    return nullptr;
  }
  touch_file_slot(t, slot);
  return t;
}

open_table* find_table(table_link* cursor, db_context* ctx, const std::string& name) {
  open_table* t = nullptr;
  for (open_table* candidate : ctx->tables)
    if (candidate->name == name) t = candidate;
  if (!t) {
    if (!ctx->system && !open_system_table(ctx, false)) return nullptr;
    t = open_table_rows(ctx, name);
    if (!t) return nullptr;
    ctx->tables.insert(ctx->tables.begin(), t);
  }
  if (cursor) {
    t->cursors.insert(t->cursors.begin(), cursor);
    cursor->table = t;
  }
  t->context = ctx;
  xb_errors.last_table = t->opening;
  return t;
}

void close_table(db_context* caller, open_table* t, table_close_reason reason) {
  for (table_link* c : t->cursors) {
    c->table = nullptr;
    c->reason_closed = reason;
  }
  t->cursors.clear();
  db_context* ctx = t->context;
  if (t->tagged(TABLE_TAG_SERIAL)) {
    t->set_tag(TABLE_TAG_USER);
    if (ctx && ctx->serial == t) ctx->serial = nullptr;
  } else if (t->tagged(TABLE_TAG_SYSTEM)) {
    t->set_tag(TABLE_TAG_USER);
    if (ctx && ctx->system == t) ctx->system = nullptr;
    release_table(ctx, t);
    return;
  }
  release_table(ctx, t);
  if (reason == CLOSE_EVICTED && ctx && caller != ctx && context_catalogue_only(ctx)) {
    if (open_table* s = ctx->serial) {
      s->set_tag(TABLE_TAG_USER);
      ctx->serial = nullptr;
      release_table(ctx, s);
    }
    if (open_table* sys = ctx->system) {
      sys->set_tag(TABLE_TAG_USER);
      ctx->system = nullptr;
      release_table(ctx, sys);
    }
  }
}

void release_table(db_context* ctx, open_table* t) {
  if (!t || !t->cursors.empty() || !t->tagged(TABLE_TAG_USER)) return;
  const bool was_releasing = databases.releasing;
  databases.releasing = true;
  if (ctx && t->name != SYSTEM_TABLE_NAME) {
    // A ring place that memory refuses stays as the catalogue had it; the table still goes.
    sv_memory_guarded([&] {
      const std::string ring = ring_text(t->ring_max, t->ring_cur);
      write_table_row(ctx, t->name, nullptr, &ring);
    });
  }
  if (ctx) remove_from(ctx->tables, t);
  if (ctx && ctx->system == t) ctx->system = nullptr;
  if (ctx && ctx->serial == t) ctx->serial = nullptr;
  free_file_slot(t->slot);
  t->slot = -1;
  free_open_table(t);
  xb_errors.last_table = 0;
  databases.releasing = was_releasing;
}

int activate_cursor(db_context* ctx, table_link* cursor) {
  engine_periodic_close_check();
  if (!cursor->table) {
    if (cursor->reason_closed != CLOSE_NONE) {
      const int32_t before = sv_last_error;
      if (!find_table(cursor, ctx, cursor->table_name) && sv_last_error == before) sv_last_error = XB_ERR_TBLNOTFOUND;
    }
  }
  open_table* t = cursor->table;
  if (!t) {
    xb_errors.last_table = 0;
    return -1;
  }
  if (cursor->index >= 0 && size_t(cursor->index) < t->indexes.size()) {
    XbaseTag* tag = xbase_tag(t->data, t->indexes[size_t(cursor->index)].tag);
    xbase_tag_select(t->data, tag);
  }
  cursor->reason_closed = CLOSE_NONE;
  touch_file_slot(t, t->slot);
  xb_errors.last_table = t->opening;
  return 0;
}

void release_table_link(db_context* ctx, table_link* cursor) {
  if (open_table* t = cursor->table) {
    t->cursors.erase(std::remove(t->cursors.begin(), t->cursors.end(), cursor), t->cursors.end());
    cursor->table = nullptr;
    if (t->cursors.empty()) release_table(ctx ? ctx : t->context, t);
  }
  cursor->table_name.clear();
  cursor->reason_closed = CLOSE_NONE;
  cursor->index = -1;
}

// ---- File slots and the periodic close ---------------------------------------------------------

namespace {

struct periodic_close {
  bool on = false;
  int64_t last_check = -1;  // -1: no check since it was switched
};
periodic_close periodic;

}  // namespace

int alloc_file_slot(db_context* caller, int files) {
  while (file_slots_free() < files) {
    const int victim = file_slot_victim();
    if (victim < 0) return -1;
    close_table(caller, file_slot_table(victim), CLOSE_EVICTED);
    if (file_slot_taken(victim)) return -1;  // the table would not let go
  }
  return take_file_slot(files);
}

void close_stale_tables(int64_t now) {
  // The databases in the order they were attached.
  std::vector<db_context*> contexts;
  for (const auto& ctx : databases.contexts.logins) contexts.insert(contexts.begin(), ctx.get());
  for (db_context* ctx : contexts) {
    for (open_table* t : std::vector<open_table*>(ctx->tables)) {
      if (t == ctx->system) continue;
      if (file_slot_older_than(t->slot, now, 900)) close_table(nullptr, t, CLOSE_DEFINITION);
    }
  }
}

bool context_catalogue_only(const db_context* ctx) {
  if (!ctx->system) return false;
  const auto& t = ctx->tables;
  if (t.size() == 1) return t[0] == ctx->system;
  return t.size() == 2 && t[0] == ctx->serial && t[1] == ctx->system;
}

void engine_periodic_close(bool on) { periodic = periodic_close{on, -1}; }

void engine_periodic_close_check() {
  if (!periodic.on) return;
  const int64_t now = utc_seconds_now();
  if (periodic.last_check < 0) {
    periodic.last_check = now;
  } else if (now - periodic.last_check > 900) {
    close_stale_tables(now);
    periodic.last_check = now;
  }
}
