// String helpers on NUL-terminated byte strings, working in place: trimming, skipping white space,
// duplicating, case conversion and a bounded append. trim_white, skip_white, string_end,
// string_to_lower and string_append_bounded are kept for the library's other users; none of the
// historians calls them.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

// Removes trailing blanks (character 32 only). A null string gives null.
char* trim_blanks(char* text);

// Removes trailing white space (blank, tab, line feed, vertical tab, form feed, carriage return).
// A null string gives null.
char* trim_white(char* text);

// The first character that is not white space (the terminating NUL for an all-white string).
// A null string gives null.
const char* skip_white(const char* text);
char* skip_white(char* text);

// A new heap copy of the string, or null when memory ran out or the string is null.
std::unique_ptr<char[]> string_dup(const char* text);

// The terminating NUL of the string.
char* string_end(char* text);
const char* string_end(const char* text);

// Whether the two strings are equal without regard to case (the standard lower-case mapping);
// false when either is null.
bool string_equal_nocase(const char* a, const char* b);
// The same on texts of known length; and whether the text begins with the prefix, and their order
// (negative, 0, positive), each without regard to case.
bool string_equal_nocase(std::string_view a, std::string_view b);
bool string_starts_nocase(std::string_view text, std::string_view prefix);
int string_compare_nocase(std::string_view a, std::string_view b);
// The same test on a NUL-terminated text, false for a null one; and whether the text begins, after
// white space, with the word followed by white space (a statement's first word), without regard
// to case.
bool text_starts_nocase(const char* text, std::string_view prefix);
bool text_starts_word_nocase(const char* text, std::string_view word);

// Converts every character by the standard lower- or upper-case mapping; returns the string.
char* string_to_lower(char* text);
char* string_to_upper(char* text);

// Appends the source so that the destination's text takes at most n characters: the destination's
// first n characters are passed over up to its NUL, then at most the remaining count of characters
// of the source is copied as by strncpy (NUL-filled when the source is shorter, no NUL added when the
// source fills them). A destination that already takes n characters or more is left unchanged.
char* string_append_bounded(char* destination, const char* source, size_t n);
