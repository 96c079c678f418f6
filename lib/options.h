// The process's option list: the words of the command line, or of an option text cut into words,
// and an iterator that hands out one option letter with its value at a time. The iterator starts
// again at the first word after a full pass, so that a second reader (the alias loader, looking for
// the back-end's options) can walk the same options after main has.
#pragma once

#include <string>
#include <vector>

// Adopts a word list without copying it (normally the process's argument vector, program name
// included). The list must live as long as the options are read.
void args_set(int count, char** words);

// Cuts an option text into words in place and makes them the word list. Each '-' outside double
// quotes starts a word; the character just before it becomes the end of the previous word. A null
// or all-blank text gives an empty list. The text must live as long as the options are read.
void args_split(char* text);

// The letter of the next option word, as written, with its value (the rest of the word, else the
// next word unless that begins with '-' followed by a non-digit; leading blanks skipped), or a null
// value when it has none. Returns 0 when no option word is left; the next call then starts again at
// the first word.
char args_next_option(const char** value);

// The option last handed out by args_next_option as it was written: its word, then a blank and the
// next word when that was its value. Empty before the first option of a pass.
std::string args_last_option_text();

// The words from index `first` on that a pass of args_next_option passes over: neither an option
// word nor the value of one (a lone "-", a word before the first option, a second word after an
// option that took its value from its own word), in order. A caller whose list begins with the
// program's name starts at 1.
std::vector<std::string> args_stray_words(int first);

// What a reader that took the number `taken` from an option's value says it took instead: empty when
// the value is written as that number (blanks after it aside), else the number as text.
std::string args_number_taken_as(const char* value, long long taken);

// Kept for the library's other users; none of the historians calls it.
// The value of the first word that is '-' followed by exactly this letter (case-sensitive): the value
// as args_next_option would give it, an empty text when the option has no value, or null when no word
// has this letter. Never moves the iterator.
const char* args_find_option(char letter);
