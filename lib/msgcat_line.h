// The catalogue line format, one entry per line of plain 8-bit text:
//
//   * comment                 '*' or '#' in the first column only
//   KEY text to the end       unquoted: trailing blanks dropped
//   KEY | text                any run of blanks and '|' separates key and text
//   KEY "  quoted  " ignored  quoted: ends before the next '"', keeps its blanks; the rest ignored
//   KEY ""                    an empty text
//   KEY                       a key alone (or with a lone '"') is no entry
//
// The key runs to the first blank or '|'. Tabs count as blanks (the reader turns them into blanks
// before parsing). In a text, \\ \a \b \n \r \t are escapes; a backslash before anything else stays,
// and never protects a '"'. Lines are read in pieces of at most 511 characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t MSGCAT_LINE_PIECE = 511;

// Parses one line (without its line feed, tabs already blanks). True with key and text for an
// entry; false for a comment, an empty line or a key without text.
bool msgcat_parse_line(std::string_view line, std::string* key, std::string* text);
