// The schema catalogue: a process-wide list of schema entries, newest first.
#include "core/schema/schema_catalogue.h"

#include <algorithm>
#include <memory>

#include "core/base/task_status.h"

namespace {

// The process's schema entries, newest first.
struct schema_catalogue {
  // Each entry is owned through a unique_ptr, so pointers handed out stay valid when the vector
  // grows or inserts at its front.
  std::vector<std::unique_ptr<schema_entry>> entries;
};

schema_catalogue& catalogue() {
  static schema_catalogue c;
  return c;
}

// Only ASCII letters are folded.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool schema_name_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return upper(x) == upper(y);
         });
}

schema_entry* schema_find(std::string_view name) {
  for (auto& e : catalogue().entries)
    if (schema_name_equal(e->name, name)) return e.get();
  return nullptr;
}

schema_entry* schema_get(std::string_view name, uint32_t column_count, uint32_t index_count) {
  // The name is cut to SCHEMA_NAME_MAX characters both for the lookup and for a new entry, so a
  // longer name finds the entry of its first characters.
  schema_entry* entry = schema_find(name.substr(0, SCHEMA_NAME_MAX));
  if (!entry) {
    auto fresh = std::make_unique<schema_entry>();
    fresh->name = std::string(name.substr(0, SCHEMA_NAME_MAX));
    entry = fresh.get();
    auto& entries = catalogue().entries;
    // Inserting at the front keeps the newest first; schema_find returns the first match.
    entries.insert(entries.begin(), std::move(fresh));
  }
  // An entry with 3 columns asked for 5 is fatal; one with none gets 5 empty columns.
  if (column_count != 0 && column_count != entry->columns.size()) {
    if (!entry->columns.empty()) fatal_message("F_DUP_SCHEMA", entry->name);
    entry->columns.assign(column_count, schema_column{});
  }
  // Existing index rows are dropped whenever the count changes.
  if (index_count != 0 && index_count != entry->indexes.size()) entry->indexes.assign(index_count, schema_index{});
  return entry;
}

void schema_free(schema_entry* entry) {
  auto& list = catalogue().entries;
  // The entry is destroyed here; any pointer to it is left dangling.
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.get() == entry; }), list.end());
}

void schema_free_all() { catalogue().entries.clear(); }

std::vector<const schema_entry*> schema_list() {
  std::vector<const schema_entry*> out;
  for (const auto& e : catalogue().entries) out.push_back(e.get());
  return out;
}
