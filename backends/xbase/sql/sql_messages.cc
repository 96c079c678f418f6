// The SQL parser's message table and the formatting of parser messages.
#include "backends/xbase/sql/sql_messages.h"

#include <cstdio>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/engine/engine_settings.h"
#include "backends/xbase/engine/engine_texts.h"
#include "backends/xbase/sql/sql_lexer.h"
#include "backends/xbase/sql/sql_reader.h"

namespace {

// Searched by code; SQLERR_EXPBOOLOP (-1523) stands after SQLERR_EXPIDXNAME (-1526) as it always
// has.
constexpr engine_text_row message_rows[] = {
    {XB_ERR_MEMORY, "SQLERR_MEMORY", "Memory allocation failure.", false},
    {XB_ERR_EVAL, "SQLERR_EVAL", "Error in evaluation where clause.", false},
    {XB_ERR_EXPR2BIG, "SQLERR_EXPR2BIG", "Where clause is too large.", false},
    {SQLERR_SYNTAX, "SQLERR_SYNTAX", "Invalid SQL syntax at word %s.", true},
    {SQLERR_UNSUPP, "SQLERR_UNSUPP", "Unsupported SQL feature %s.", true},
    {SQLERR_GARBAGE, "SQLERR_GARBAGE", "Expecting end of line found : %s.", true},
    {SQLERR_EXPCLSPAREN, "SQLERR_EXPCLSPAREN", "Expecting right parenthesis found : %s.", true},
    {SQLERR_EXPON, "SQLERR_EXPON", "Expecting reserved word ON found : %s.", true},
    {SQLERR_EXPOPNPAREN, "SQLERR_EXPOPNPAREN", "Expecting left parenthesis found : %s.", true},
    {SQLERR_EXPCOMMA, "SQLERR_EXPCOMMA", "Expecting comma found : %s.", true},
    {SQLERR_NOTABLE, "SQLERR_NOTABLE", "Table name is not specified.", false},
    {SQLERR_EXPDATATYPE, "SQLERR_EXPDATATYPE", "Expecting SQL data type found : %s.", true},
    {SQLERR_EXPNUMBER, "SQLERR_EXPNUMBER", "Expecting NUMERIC literal found : %s.", true},
    {SQLERR_EXPPARAM, "SQLERR_EXPPARAM", "Expecting ? | literal | NULL found : %s.", true},
    {SQLERR_EXPAND, "SQLERR_EXPAND", "Expecting reserved word AND found : %s.", true},
    {SQLERR_EXPNULL, "SQLERR_EXPNULL", "Expecting reserved word NULL found : %s.", true},
    {SQLERR_EXPWHERE, "SQLERR_EXPWHERE", "Expecting reserved word WHERE found : %s.", true},
    {SQLERR_EXPFROM, "SQLERR_EXPFROM", "Expecting reserved word FROM found : %s.", true},
    {SQLERR_EXPBY, "SQLERR_EXPBY", "Expecting reserved word BY found : %s.", true},
    {SQLERR_EXPSET, "SQLERR_EXPSET", "Expecting reserved word SET found : %s.", true},
    {SQLERR_EXPEQUAL, "SQLERR_EXPEQUAL", "Expecting equal sign found : %s.", true},
    {SQLERR_EXPINDEX, "SQLERR_EXPINDEX", "Expecting reserved word INDEX found : %s.", true},
    {SQLERR_EXPINTO, "SQLERR_EXPINTO", "Expecting reserved word INTO found : %s.", true},
    {SQLERR_EXPTABLE, "SQLERR_EXPTABLE", "Expecting reserved word TABLE found : %s.", true},
    {SQLERR_EXPVALUES, "SQLERR_EXPVALUES", "Expecting reserved word VALUES found : %s.", true},
    {SQLERR_EXPRELOP, "SQLERR_EXPRELOP", "Expecting relation operator found : %s.", true},
    {SQLERR_EXPCOLNAME, "SQLERR_EXPCOLNAME", "Expecting column name found : %s.", true},
    {SQLERR_EXPTBLNAME, "SQLERR_EXPTBLNAME", "Expecting table name found : %s.", true},
    {SQLERR_EXPIDXNAME, "SQLERR_EXPIDXNAME", "Expecting index name found : %s.", true},
    {SQLERR_EXPBOOLOP, "SQLERR_EXPBOOLOP", "Expecting AND or OR found : %s.", true},
    {SQLERR_INVNUMBER, "SQLERR_INVNUMBER", "Invalid NUMERIC constant : %s.", true},
    {SQLERR_EXPORDER, "SQLERR_EXPORDER", "Expecting ORDER found : %s.", true},
    {SQLERR_EXPSEARCH, "SQLERR_EXPSEARCH", "Expecting search condition for WHERE clause.", false},
    {SQLERR_RESERVED, "SQLERR_RESERVED", "Invalid use of reserved word %s.", true},
};
// The row count is pinned, so adding or dropping a message must also change this line.
static_assert(sizeof message_rows / sizeof message_rows[0] == 34);
// The table built over the rows that engine_text_find and engine_text_of read; sql_message_table
// hands it to other code.
engine_text_table message_table{message_rows};

}  // namespace

engine_text_table& sql_message_table() { return message_table; }

// Finds the row by code and takes its text from the table. The word replaces the %s only for rows
// marked takes_word; any other row is written as it stands, even when a word is given.
void sql_format_error(int32_t code, std::string_view word) {
  const engine_text_row* row = engine_text_find(message_table, code);
  if (!row) return;
  const std::string& text = engine_text_of(message_table, *row);
  xb_set_last_text(row->takes_word ? engine_format_word(text, word) : text);
}

// A negative parser message level turns off every parser message, so sv_last_text is not touched.
void sql_token_error(const sql_token* token) {
  if (engine_config().parser_message_level < 0) return;
  const int32_t code = sv_last_error;
  // Only parser codes, from -1600 to -1500, get a word; an engine code such as XB_ERR_EVAL gets an
  // empty one. For example, -1524 at the token PRICE1 gives "Expecting column name found :
  // PRICE1.", and with no token "... found : end of line.".
  const bool parser_code = code <= -1500 && code >= -1600;
  std::string_view word;
  if (parser_code) word = token ? std::string_view(token->text) : std::string_view("end of line");
  sql_format_error(code, word);
  std::fflush(stdout);
}

// The code must be set first, because sql_token_error reads it from sv_last_error.
void sql_fail(int32_t code, const sql_token* token) {
  sv_last_error = code;
  sql_token_error(token);
}
