// Link records of "log " and "register " statements per alias and table, the column maps between
// them and their filter columns.
#include "core/sessions/push_links.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "lib/sql_text.h"
#include "lib/statement_kind.h"
#include "lib/string_helpers.h"

namespace {

// The process's link records, newest first, chained through push_link::next.
struct link_records {
  push_link* head = nullptr;
};

// A function-local static, so the list exists before any other start-up code first asks for it.
link_records& links() {
  static link_records r;
  return r;
}

// The two void* fields of HSPREP only ever hold what this file stores there: a push_link, and a
// chain of push_map records.
push_link* link_of(const HSPREP* s) { return static_cast<push_link*>(s->link); }
push_map* maps_of(const HSPREP* s) { return static_cast<push_map*>(s->push_data); }
void set_maps(HSPREP* s, push_map* m) { s->push_data = m; }

// Null when the statement has no shared record, so every descriptor taken through these helpers
// may be null and the callees check for it.
SVDA* params_of(const HSPREP* s) { return s->shared ? s->shared->params : nullptr; }
SVDA* results_of(const HSPREP* s) { return s->shared ? s->shared->results : nullptr; }
// The filter of a "register " statement is its shared statement's parameter descriptor.
SVDA* filter_of(const HSPREP* s) { return params_of(s); }

// A column name ends at the text's end, at the list's closing character, at a blank or at a comma.
bool name_end(char c, char end) { return c == '\0' || c == end || c == ' ' || c == ','; }

// Names the descriptor's columns from the list that starts at p and ends at `end` (or the text's
// end), upper-cased; a list shorter than the descriptor leaves the rest as they were.
void name_columns(SVDA* d, const char* p, char end) {
  if (!d) return;
  // Stops at the descriptor's count or at the list's end. For example, the list "a, b)" with end
  // ')' names columns 0 and 1 A and B.
  for (int32_t i = 0; i < d->count && *p != '\0' && *p != end; ++i) {
    char name[SVDA_NAME_CAP];
    size_t n = 0;
    // Characters past SVDA_NAME_CAP - 1 are dropped, but p still moves over them, so a long name
    // is cut and the next name still lines up.
    for (; !name_end(*p, end); ++p)
      if (n + 1 < sizeof name) name[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    name[n] = '\0';
    svda_set_name(d, d->var[i], name);
    while (*p == ' ' || *p == ',') ++p;
  }
}

void free_maps(push_map* m) {
  while (m) {
    push_map* next = m->next;
    delete m;
    m = next;
  }
}

// Walks the links' addresses, so taking out the head needs no special case; false when the
// statement is not in the list.
bool take_out(HSPREP*& head, HSPREP* statement) {
  for (HSPREP** p = &head; *p; p = &(*p)->link_next) {
    if (*p == statement) {
      *p = statement->link_next;
      statement->link_next = nullptr;
      return true;
    }
  }
  return false;
}

}  // namespace

push_link* link_list() { return links().head; }

int name_index(const SVDA* d, const char* name) {
  if (!d || !name) return -1;
  for (int32_t i = 0; i < d->count; ++i)
    if (std::strncmp(d->var[i].name, name, SVDA_NAME_CAP) == 0) return i;
  return -1;
}

size_t column_map_fill(const SVDA* log_params, const SVDA* reg_results, std::vector<push_entry>& entries) {
  entries.clear();
  if (!log_params || !reg_results) return 0;
  // Entries come out in result-column order. With results (A, B, C) and parameters (C, A), the
  // entries are {-1, 0, 1} and {-1, 2, 0}; B is left out.
  for (int32_t j = 0; j < reg_results->count; ++j) {
    const char* name = reg_results->var[j].name;
    if (name[0] == '\0') continue;  // an unnamed column feeds nothing
    const int i = name_index(log_params, name);
    if (i >= 0) entries.push_back({-1, static_cast<int16_t>(j), static_cast<int16_t>(i)});
  }
  return entries.size();
}

void filter_map_update(const SVDA* filter, const SVDA* reg_results, push_map* map) {
  // Reset first, so a cleared filter (null) leaves every entry at -1.
  for (push_entry& e : map->entries) e.filter = -1;
  if (!filter) return;
  for (int32_t f = 0; f < filter->count; ++f) {
    const int j = name_index(reg_results, filter->var[f].name);
    if (j < 0) continue;
    // If the filter names a column twice, the later filter column wins.
    for (push_entry& e : map->entries)
      if (e.result == j) e.filter = static_cast<int16_t>(f);
  }
}

push_link* link_find_or_new(const char* table, const HSOPEN* session) {
  DBALIAS* alias = session->alias;
  for (push_link* l = links().head; l; l = l->next) {
    if (l->alias != alias || std::strcmp(l->table, table) != 0) continue;
    // With an alias record, the same record and table are enough; without one, the alias names
    // must match in any case.
    if (alias || string_equal_nocase(l->alias_name, session->alias_name)) return l;
  }
  auto* l = new (std::nothrow) push_link{};
  if (!l) return nullptr;
  // The record is value-initialised, so table[PUSH_TABLE_MAX] stays '\0' even when strncpy fills
  // every slot.
  std::strncpy(l->table, table, PUSH_TABLE_MAX);
  l->alias = alias;
  std::snprintf(l->alias_name, sizeof l->alias_name, "%s", session->alias_name);
  l->next = links().head;
  links().head = l;
  return l;
}

int build_column_maps(push_link* link, uint32_t client_value, int kind) {
  // The head of the list is the newest statement, because link_statement pushes each one at the
  // front.
  HSPREP* fresh = kind == STATEMENT_LOG ? link->logs : link->registers;
  if (!fresh) return 0;
  if (kind == STATEMENT_REGISTER) fresh->client_value = client_value;
  try {
    std::vector<push_entry> entries;
    // The fresh statement is paired with each statement of the other kind. Every map hangs on the
    // "log " side, newest first.
    for (HSPREP* other = kind == STATEMENT_LOG ? link->registers : link->logs; other; other = other->link_next) {
      HSPREP* log = kind == STATEMENT_LOG ? fresh : other;
      HSPREP* reg = kind == STATEMENT_LOG ? other : fresh;
      // A pair with no column name in common gets no map.
      if (column_map_fill(params_of(log), results_of(reg), entries) == 0) continue;
      auto* map = new (std::nothrow) push_map{reg, nullptr, {}};
      if (!map) return -1;
      map->entries = entries;
      map->next = maps_of(log);
      set_maps(log, map);
      filter_map_update(filter_of(reg), results_of(reg), map);
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int link_statement(const prepare_request& request, HSPREP* statement) {
  const int kind = statement->kind;
  if ((kind != STATEMENT_LOG && kind != STATEMENT_REGISTER) || statement->state != HS_STATE_OPEN || statement->link)
    return 0;
  const char* text = request.text.c_str();
  while (*text == ' ') ++text;
  // "log into T (A, B) values (?, ?)": the third word; "register a b T A, B": the fourth.
  const char* p = nth_word(text, kind == STATEMENT_LOG ? 3 : 4);
  char table[PUSH_TABLE_MAX + 1];
  size_t n = 0;
  // For "log " a '(' ends the table name too, so "T(A, B)" gives T. Names are upper-cased and cut
  // at PUSH_TABLE_MAX characters.
  for (; *p != '\0' && *p != ' ' && !(kind == STATEMENT_LOG && *p == '('); ++p)
    if (n < PUSH_TABLE_MAX) table[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  table[n] = '\0';
  while (*p == ' ') ++p;
  if (kind == STATEMENT_LOG) {
    // Without a column list the parameters keep the names they were described with.
    if (*p == '(') {
      ++p;
      while (*p == ' ') ++p;
      name_columns(params_of(statement), p, ')');
    }
  } else {
    // Everything after the table names the result columns, up to the text's end.
    name_columns(results_of(statement), p, '\0');
  }
  push_link* link = link_find_or_new(table, statement->session);
  if (!link) return -1;
  statement->link = link;
  HSPREP*& head = kind == STATEMENT_LOG ? link->logs : link->registers;
  // Pushed at the front, which build_column_maps relies on to find this statement as the newest.
  statement->link_next = head;
  head = statement;
  return build_column_maps(link, request.client_value, kind);
}

void link_filters_changed(HSPREP* reg) {
  push_link* link = link_of(reg);
  if (!link) return;
  // Only the "log " statements of the same link can hold a map to reg.
  for (HSPREP* log = link->logs; log; log = log->link_next)
    for (push_map* m = maps_of(log); m; m = m->next)
      if (m->reg == reg) filter_map_update(filter_of(reg), results_of(reg), m);
}

void link_unlink_statement(HSPREP* statement) {
  push_link* link = link_of(statement);
  if (!link) return;
  if (statement->kind == STATEMENT_LOG) {
    take_out(link->logs, statement);
    // Every map of a "log " statement hangs on it, so the whole chain goes with it.
    free_maps(maps_of(statement));
    set_maps(statement, nullptr);
  } else if (statement->kind == STATEMENT_REGISTER) {
    take_out(link->registers, statement);
    for (HSPREP* log = link->logs; log; log = log->link_next) {
      // build_column_maps makes at most one map per pair, so the search stops at the first match.
      for (push_map *m = maps_of(log), *before = nullptr; m; before = m, m = m->next) {
        if (m->reg != statement) continue;
        if (before) before->next = m->next;
        else set_maps(log, m->next);
        delete m;
        break;
      }
    }
  }
  // Cleared so that a second unlink, or a later link_statement, sees the statement as unlinked.
  statement->link = nullptr;
}

void links_free_all() {
  while (push_link* l = links().head) {
    while (l->logs) link_unlink_statement(l->logs);
    while (l->registers) link_unlink_statement(l->registers);
    links().head = l->next;
    delete l;
  }
}
