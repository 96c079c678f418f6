// The SQL parser's messages: the table of parser codes with message-catalogue keys and English texts, and
// the formatting of a message at the token where a parse stopped into sv_last_text.
#pragma once

#include <cstdint>
#include <string_view>

struct sql_token;
struct engine_text_table;

// Writes the message of code into sv_last_text, with word in place of its "%s" when the row takes
// one. A code without a row leaves sv_last_text unchanged.
void sql_format_error(int32_t code, std::string_view word);

// The parser message of the code in sv_last_error at this token: its text, or "end of line" when
// there is no token. Nothing is composed when the message level (-V) is below 0; codes outside
// 1500..1600 take no word.
void sql_token_error(const sql_token* token);

// Sets sv_last_error and reports the message at the token: the one step of every parser refusal.
void sql_fail(int32_t code, const sql_token* token);

engine_text_table& sql_message_table();
