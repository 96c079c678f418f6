// The process's option list: the words of the command line, or of an option text cut into words,
// and an iterator that hands out one option letter with its value at a time. The iterator starts
// again at the first word after a full pass, so that a second reader (the alias loader, looking for
// the back-end's options) can walk the same options after main has.
#pragma once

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

// Kept for the library's other users; none of the historians calls it.
// The value of the first word that is '-' followed by exactly this letter (case-sensitive): the value
// as args_next_option would give it, an empty text when the option has no value, or null when no word
// has this letter. Never moves the iterator.
const char* args_find_option(char letter);
