// Fuzz target over the SQL lexer, the statement parsers and the WHERE parser: any text is cut,
// parsed and refused without a crash or a sanitizer report, and a refusal leaves a code and a
// bounded message. The catalogue and the xBase library's error state are stood in for here,
// since the texts are not under test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/sql/sql_lexer.h"
#include "backends/xbase/sql/sql_parser.h"
#include "backends/xbase/sql/sql_where.h"
#include "core/backend/backend_kit.h"
#include "platform/xbase/xbase.h"

int last_xbase_error_code = 0;
xbase_error_report last_xbase_error_report;
const char* xbase_error_key(int) { return nullptr; }
const char* msgcat_lookup(const char* key) { return key; }
int msgcat_load(const char*) { return -1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string lexed = input;
  sql_cursor cur{&lexed, 0};
  while (const sql_token* t = sql_read_token(cur)) {
    if (t->text.size() > sql_token_max) std::abort();
  }
  std::string raw = input;
  sql_cursor raw_cur{&raw, 0};
  while (sql_read_raw_token(raw_cur)) {
  }

  std::string text = input;
  sv_report_clear();
  std::unique_ptr<sql_statement> st = sql_parse(text);
  if (!st && sv_last_error == 0) std::abort();
  if (sv_last_text().size() > sv_last_text_max) std::abort();
  if (st && st->table.size() > sql_table_name_max) std::abort();

  for (where_mode mode : {where_mode::select, where_mode::other}) {
    std::string condition = input;
    sql_cursor where_cur{&condition, 0};
    where_list list;
    sv_report_clear();
    const int markers = parse_where(where_cur, list, mode);
    if (markers < 0 && !list.empty()) std::abort();
  }
  return 0;
}
