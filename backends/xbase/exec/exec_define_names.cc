// Names and key texts of the definition statements: unique data file names, tag names, key
// expressions by column type and the column list text of an index row.
#include "backends/xbase/exec/exec_define_names.h"

#include <cstdio>

#include "backends/xbase/engine/catalogue_table.h"
#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_settings.h"
#include "backends/xbase/sql/sql_values.h"
#include "lib/string_helpers.h"
#include "platform/os/os.h"

namespace {

constexpr size_t kStemMax = 8;
constexpr size_t kTagMax = 10;

// A candidate stem may hold only what a catalogue row and every reader accept as a file name;
// the carry walks digits through ':' to '@', which are passed over.
bool stem_usable(const std::string& stem) {
  for (char c : stem)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool tag_taken(const std::vector<std::string>& taken, const std::string& tag) {
  for (const std::string& t : taken)
    if (string_equal_nocase(t, tag)) return true;
  return false;
}

// Whether the directory holds an entry of the name in any case: outside readers match file names
// without regard to case, so a table's files must differ from every other entry by more than case.
bool name_taken(const db_context* ctx, const std::string& file) {
  os_entry_info info;
  os_find* found = os_find_first(ctx->directory.c_str(), file.c_str(), &info);
  os_find_close(found);
  return found != nullptr;
}

}  // namespace

std::string make_unique_file_name(db_context* ctx, const std::string& table) {
  const std::string ext = engine_config().dbf_extension ? ".dbf" : ".cdb";
  std::string stem = table.substr(0, kStemMax);
  const auto free_name = [&](const std::string& s) {
    return stem_usable(s) && !name_taken(ctx, s + ext) && !name_taken(ctx, index_file_name(s + ext));
  };
  if (free_name(stem)) return stem + ext;
  const size_t len = stem.size();
  for (size_t k = len - 1; k >= 1 && len > 1; --k) {
    stem[len - 1] = 'A' - 1;
    do {
      ++stem[len - 1];
      // The carry runs from the last place towards k and never below it.
      for (size_t p = len - 1; p > k && stem[p] > 'Z'; --p) {
        stem[p] = 'A';
        ++stem[p - 1];
      }
      if (free_name(stem)) return stem + ext;
    } while (stem[k] < 'Z');
  }
  sv_last_error = XB_ERR_UNIQFILE;
  return {};
}

int make_tag_name(const std::vector<std::string>& taken, const std::string& index_name, std::string* tag) {
  // A name of 10 characters may equal the cut of a longer one: it is varied like a cut name.
  std::string cut = index_name.substr(0, kTagMax);
  if (!tag_taken(taken, cut)) {
    *tag = cut;
    return 0;
  }
  cut.resize(kTagMax, '_');
  for (char c = '0'; c <= '8'; ++c) {
    cut[kTagMax - 1] = c;
    if (!tag_taken(taken, cut)) {
      *tag = cut;
      return 0;
    }
  }
  return -1;
}

std::string build_index_expr(const open_table* table, const std::vector<std::string>& columns) {
  if (columns.empty() || columns.size() > size_t(MAX_KEY_COLUMNS)) {
    sv_last_error = XB_ERR_IDXEXPR;
    return {};
  }
  std::string expr;
  for (const std::string& name : columns) {
    const int at = column_index(table->columns, name);
    if (at < 0) {
      sv_last_error = XB_ERR_COLUMN;
      return {};
    }
    const column_row& col = table->columns[size_t(at)];
    std::string part;
    switch (col.type) {
      case 'D': part = "DTOS(" + col.name + ")"; break;
      case 'L': part = "IIF(" + col.name + ",'1','0')"; break;
      case 'N':
      case 'F':
        // One numeric column keeps a numeric key; several are joined as fixed-width texts.
        part = columns.size() == 1 ? col.name
                                   : "STR(" + col.name + "," + std::to_string(col.width) + "," +
                                         std::to_string(col.decimals) + ")";
        break;
      default: part = col.name; break;
    }
    if (!expr.empty()) expr += '+';
    expr += part;
  }
  if (expr.size() > size_t(CAT_INDX_EXP_WIDTH)) {
    sv_last_error = XB_ERR_IDXEXPR;
    return {};
  }
  return expr;
}

std::string join_index_columns(const std::vector<std::string>& columns) {
  std::string text;
  for (const std::string& name : columns) {
    if (!text.empty()) text += ',';
    text += name;
  }
  // Stored whole or not at all: a cut list would name other columns when the table reopens.
  if (text.empty() || text.size() > size_t(CAT_INDX_COL_WIDTH)) {
    sv_last_error = XB_ERR_IDXEXPR;
    return {};
  }
  return text;
}
