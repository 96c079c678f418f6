// Light work on SQL statement texts without parsing them: words, keywords, '?' parameter
// markers, positions, parentheses and list items. Every function reads the text only; none
// changes it or keeps state between calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The start of the n-th blank-separated word (blank is character 32 only; n = 1 skips leading
// blanks); the text's end when it has fewer words; the text itself for n = 0.
const char* nth_word(const char* text, int n);

// The first place where the keyword stands as a word: its first four characters and then the whole
// keyword equal regardless of case, followed by a blank, '(', ')' or the end of the text; with
// check_before set, also preceded by a blank, '(' or ')' unless it starts the text. Keywords of
// fewer than four characters are never found. nullptr when not found.
const char* find_keyword(const char* text, const char* keyword, bool check_before);

// The first '?' outside quotes ('...' and "..." tracked apart), or nullptr.
const char* find_param_marker(const char* text);

// The count of markers from the text's start up to and including limit; 0 without a limit.
int param_marker_number(const char* text, const char* limit);

// 1 when a '?' comes before the first letter of the text (a call text with a return value).
int has_return_param(const char* text);

// A table name from a request may enter SQL text only when it is an identifier: letters, digits
// and '_', 1 to max_length characters.
bool is_sql_identifier(const char* name, size_t max_length = 127);

// The word just before the first '(' (blanks between them skipped), at most 256 characters;
// empty when there is no '(' or the word starts the text (a call's procedure name).
std::string word_before_paren(std::string_view text);

// Positions in a text: direction 1 goes forwards, 0 backwards (not before the text's start).
// A NUL ends the text like its end does.
// The first position from pos on that is not a blank (the text's end, or 0 going backwards, when
// none is).
size_t skip_blanks(std::string_view text, size_t pos, int direction);
// Moves pos to the next (or previous) occurrence of c, pos itself included; false when there is
// none, and pos stays.
bool find_char(std::string_view text, size_t& pos, char c, int direction);
// From the parenthesis at pos ('(' forwards, ')' backwards), moves pos to the one that balances
// it; parentheses inside quotes do not count. False when there is none, and pos stays.
bool match_paren(std::string_view text, size_t& pos, int direction);
// The next item of a comma-separated list from pos: leading blanks skipped, up to the next ',' or
// ')' (quotes copied with the rest), cut to 127 characters; pos is left after the ending
// character (or at the text's end).
std::string next_list_item(std::string_view text, size_t& pos);

// The verb a statement text begins with, after blanks, tabs and line ends, regardless of case;
// only the word's first six characters are compared ("SELECTX" is a SELECT).
enum sql_verb_code : int {
  SQL_VERB_OTHER = 0,
  SQL_VERB_SELECT,
  SQL_VERB_INSERT,
  SQL_VERB_UPDATE,
  SQL_VERB_DELETE,
};
sql_verb_code sql_verb(const char* text);
