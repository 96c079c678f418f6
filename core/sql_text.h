// Light work on SQL statement texts without parsing them: words, keywords and '?' parameter
// markers. Every function reads the text only; none changes it or keeps state between calls.
#pragma once

#include <cstddef>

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
