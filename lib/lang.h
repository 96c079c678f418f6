// The suite's language setting: a two-letter code in {VQPATH or VQROOT}/install/vqlang.lst, and
// the list of installed languages.
#pragma once

#include <string>
#include <vector>

// The language code (at most two characters), or none when neither VQPATH nor VQROOT is set or
// the file cannot be opened. An empty file leaves the code as it was (empty at first).
const char* lang_code();
// lang_set and lang_list are kept for the library's other users; none of the historians calls them.
// Writes the first two characters of code, upper-cased, as the whole file (none: an empty file):
// 0, or -1 when the file cannot be made or written.
int lang_set(const char* code);
// The installed languages: the directories under {VQPATH or VQROOT}/DLL not beginning with '.',
// as their first two letters upper-cased; empty when there are none.
std::vector<std::string> lang_list();
