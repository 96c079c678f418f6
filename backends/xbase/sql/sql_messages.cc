// The SQL parser's message table and the formatting of parser messages.
#include "backends/xbase/sql/sql_messages.h"

#include <cstdio>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_settings.h"
#include "backends/xbase/engine/engine_texts.h"
#include "backends/xbase/sql/sql_lexer.h"

namespace {

// Searched by code; -1523 stands after -1526 as it always has.
engine_text_row message_rows[] = {
    {-1100, "SQLERR_MEMORY", "Memory allocation failure.", false},
    {-1101, "SQLERR_EVAL", "Error in evaluation where clause.", false},
    {-1102, "SQLERR_EXPR2BIG", "Where clause is too large.", false},
    {-1500, "SQLERR_SYNTAX", "Invalid SQL syntax at word %s.", true},
    {-1501, "SQLERR_UNSUPP", "Unsupported SQL feature %s.", true},
    {-1502, "SQLERR_GARBAGE", "Expecting end of line found : %s.", true},
    {-1503, "SQLERR_EXPCLSPAREN", "Expecting right parenthesis found : %s.", true},
    {-1504, "SQLERR_EXPON", "Expecting reserved word ON found : %s.", true},
    {-1505, "SQLERR_EXPOPNPAREN", "Expecting left parenthesis found : %s.", true},
    {-1506, "SQLERR_EXPCOMMA", "Expecting comma found : %s.", true},
    {-1507, "SQLERR_NOTABLE", "Table name is not specified.", false},
    {-1508, "SQLERR_EXPDATATYPE", "Expecting SQL data type found : %s.", true},
    {-1509, "SQLERR_EXPNUMBER", "Expecting NUMERIC literal found : %s.", true},
    {-1510, "SQLERR_EXPPARAM", "Expecting ? | literal | NULL found : %s.", true},
    {-1511, "SQLERR_EXPAND", "Expecting reserved word AND found : %s.", true},
    {-1512, "SQLERR_EXPNULL", "Expecting reserved word NULL found : %s.", true},
    {-1513, "SQLERR_EXPWHERE", "Expecting reserved word WHERE found : %s.", true},
    {-1514, "SQLERR_EXPFROM", "Expecting reserved word FROM found : %s.", true},
    {-1515, "SQLERR_EXPBY", "Expecting reserved word BY found : %s.", true},
    {-1516, "SQLERR_EXPSET", "Expecting reserved word SET found : %s.", true},
    {-1517, "SQLERR_EXPEQUAL", "Expecting equal sign found : %s.", true},
    {-1518, "SQLERR_EXPINDEX", "Expecting reserved word INDEX found : %s.", true},
    {-1519, "SQLERR_EXPINTO", "Expecting reserved word INTO found : %s.", true},
    {-1520, "SQLERR_EXPTABLE", "Expecting reserved word TABLE found : %s.", true},
    {-1521, "SQLERR_EXPVALUES", "Expecting reserved word VALUES found : %s.", true},
    {-1522, "SQLERR_EXPRELOP", "Expecting relation operator found : %s.", true},
    {-1524, "SQLERR_EXPCOLNAME", "Expecting column name found : %s.", true},
    {-1525, "SQLERR_EXPTBLNAME", "Expecting table name found : %s.", true},
    {-1526, "SQLERR_EXPIDXNAME", "Expecting index name found : %s.", true},
    {-1523, "SQLERR_EXPBOOLOP", "Expecting AND or OR found : %s.", true},
    {-1527, "SQLERR_INVNUMBER", "Invalid NUMERIC constant : %s.", true},
    {-1528, "SQLERR_EXPORDER", "Expecting ORDER found : %s.", true},
    {-1529, "SQLERR_EXPSEARCH", "Expecting search condition for WHERE clause.", false},
    {-1530, "SQLERR_RESERVED", "Invalid use of reserved word %s.", true},
};
static_assert(sizeof message_rows / sizeof message_rows[0] == 34);
engine_text_table message_table{message_rows, sizeof message_rows / sizeof message_rows[0]};

}  // namespace

engine_text_table& sql_message_table() { return message_table; }

void sql_format_error(int32_t code, std::string_view word) {
  const engine_text_row* row = engine_text_find(message_table, code);
  if (!row) return;
  xb_set_last_text(row->takes_word ? engine_format_word(row->text, word) : row->text);
}

void sql_token_error(const sql_token* token) {
  if (engine_config().parser_message_level < 0) return;
  const int32_t code = sv_last_error;
  const bool parser_code = code <= -1500 && code >= -1600;
  std::string_view word;
  if (parser_code) word = token ? std::string_view(token->text) : std::string_view("end of line");
  sql_format_error(code, word);
  std::fflush(stdout);
}

void sql_fail(int32_t code, const sql_token* token) {
  sv_last_error = code;
  sql_token_error(token);
}
