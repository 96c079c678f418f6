// The message catalogue: texts looked up by key, keys matched without regard to case, loaded from
// msg/<language>/<name>.txt files (line format: lib/msgcat_line.h) into one process-wide tree
// (the global catalogue) or into a caller's own. A missing key gives the key itself, so a program
// whose catalogue is missing still runs, with bare keys for texts.
//
// Catalogue files are looked for along the override directory (msgcat_set_dir), else VQPATH,
// else VQROOT (each a ',' or ';' separated list), else ".." and then beside the program (its
// folder's parent, then its ../share/vq), and at last as <name>.txt in the current directory. The language is install/vqlang.lst's (lib/lang.h), EN when there is none.
//
// To format a catalogue text with arguments use msgcat_format (lib/msg_format.h), never printf.
#pragma once

#include <cstdint>
#include <string>

// One node of a catalogue tree; a tree is its root node, none when empty.
struct msgcat {
  msgcat* left = nullptr;   // keys that compare lower
  msgcat* right = nullptr;  // keys that compare higher
  std::string key;          // case as first inserted
  std::string text;
};

// Reads the named catalogue for the current language into the global catalogue: the number of
// keys added (replaced ones are not counted), or -1 when no file could be opened or memory ran out.
int msgcat_load(const char* name);
// The text for key in the global catalogue, or key itself when absent; it belongs to the catalogue.
const char* msgcat_lookup(const char* key);

// Below, the own trees, the insertion, the current-tree switch, msgcat_free, msgcat_set_dir,
// msgcat_init and the translation table are kept for the library's other users; none of the
// historians calls them.

// The loader behind both: language none means the current language, "" means no language
// directory (the file is looked for directly under msg).
int msgcat_read_file(msgcat** tree, const char* name, const char* language);
msgcat* msgcat_load_tree(msgcat* tree, const char* name);
msgcat* msgcat_load_tree_lang(msgcat* tree, const char* name, const char* language);
const char* msgcat_lookup_tree(const msgcat* tree, const char* key);

// Adds key and text, or replaces the text of an equal key (the key keeps its first case):
// 1 added, 0 replaced, -1 out of memory.
int msgcat_insert(msgcat** tree, const std::string& key, const std::string& text);
// Keys added by the last load.
std::int32_t msgcat_insert_count();

msgcat* msgcat_current();
void msgcat_set_current(msgcat* tree);
// Frees every node; when it is the global catalogue, that becomes empty.
void msgcat_free(msgcat* tree);
// Directory list searched before VQPATH, VQROOT and ".." (at most 511 characters; "" for none).
void msgcat_set_dir(const char* directory);

// Code-page setup, then a new global catalogue loaded from "master" and from name: -1 when name
// fails, else the sum of both counts.
int msgcat_init(const char* name);

// Byte translation applied to every catalogue text read afterwards (256 entries), or none.
void msgcat_set_translation(const std::uint32_t* table);

// 0 when the language is EN (either case) or when the ANSI code page's number occurs in the
// catalogue text of <language>_CODEPAGES; else 1.
int codepage_check(const char* language);
