// Checks shared by the crash tests of the library and of the engine: a data file against its
// production index (every tag walked in its tree against the keys of the live records), and the
// outside readers run over many files at once.
#pragma once

#include <map>
#include <string>

#include "platform/xbase/xbase.h"

// Every tag of the open index checked (tree structure, then the entries in key and record order
// against the keys of the live records). Empty when they agree, else what differs.
std::string index_disagreement(XbaseData* data);
// Runs an outside reader over many files at once (one process, however many crash points there
// are): what it printed after each "== file" line, by file. A failing reader fails the test.
std::map<std::string, std::string> outside_reader_by_file(const std::string& command);
// A tag's entries in tree order, "key recno" a line, character keys without trailing blanks: what
// XBase::Index (the reader of index_dump) prints for it.
std::string tag_listing(XbaseData* data, const std::string& tag);
