// Reading the argument texts of vq_client's commands.
#include "tools/client_args.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

// Commas split the list through getline, so an empty list gives no columns and a final comma adds
// nothing, but an empty item between two commas ("float,,long") matches no word and gives false;
// out is cleared first, so on false it holds the columns read before the bad item.
bool client_parse_params(const std::string& list, std::vector<hs_column>* out) {
  out->clear();
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    hs_column c;
    // A direction after the type: the parameter is a procedure's output, or both.
    for (const auto& [suffix, direction] : {std::pair{":out", 1}, std::pair{":inout", 3}, std::pair{":in", 2}}) {
      const size_t n = std::strlen(suffix);
      if (item.size() > n && item.compare(item.size() - n, n, suffix) == 0) {
        c.direction = static_cast<uint16_t>(direction);
        item.resize(item.size() - n);
        break;
      }
    }
    // client_is_number keeps the width to at most ten digits with no sign, and min clamps it to
    // 65535, so "text:70000" gives width 65535 while "text:1" or "text:0" gives false.
    if (item.rfind("text:", 0) == 0 && client_is_number(item.substr(5))) {
      c.type = 3;
      c.width = static_cast<uint16_t>(std::min(std::strtoul(item.c_str() + 5, nullptr, 10), 65535ul));
      if (c.width < 2) return false;
    } else if (item == "float") {
      c.type = 2, c.width = 8;
    } else if (item == "analog" || item == "digital") {
      c.type = item == "analog" ? 1 : 0, c.width = 2;
    } else if (item == "long") {
      c.type = 4, c.width = 4;
    } else {
      return false;
    }
    out->push_back(c);
  }
  return true;
}

// The rows start as one empty row, so text without '|' is a single row, empty text is one empty
// row (valid only for zero columns) and a trailing '|' adds an empty row that fails the count
// check.
bool client_parse_rows(const std::string& text, size_t columns, std::vector<std::vector<hs_value>>* rows) {
  rows->assign(1, {});
  size_t i = 0;
  while (i < text.size()) {
    char ch = text[i];
    if (ch == ' ') {
      ++i;
    } else if (ch == '|') {
      rows->emplace_back();
      ++i;
    } else if (ch == '\'') {
      // A quoted value ends at the next quote with no escape, so '' is an empty text; a bare word
      // ends only at a blank or '|', so a quote inside it, as in ab'c, stays part of the word.
      size_t end = text.find('\'', i + 1);
      if (end == std::string::npos) return false;
      rows->back().push_back({false, text.substr(i + 1, end - i - 1)});
      i = end + 1;
    } else {
      size_t end = text.find_first_of(" |", i);
      if (end == std::string::npos) end = text.size();
      std::string word = text.substr(i, end - i);
      // Only the bare word NULL becomes the default value; 'NULL' in quotes stays a text.
      rows->back().push_back(word == "NULL" ? hs_value{} : hs_value{false, word});
      i = end;
    }
  }
  for (const auto& row : *rows)
    if (row.size() != columns) return false;
  return true;
}

// Each field is written as its name, a NUL, its value and a NUL, with one more NUL at the end:
// "A=1 B='x y'" gives A\0 1\0 B\0 x y\0 \0; out is cleared first.
bool client_parse_event_fields(const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const size_t equals = text.find('=', i);
    // The '=' must come after at least one name character and before any blank, so "A B=1" and
    // "=1" are refused; when no blank follows, find gives npos, which is never below equals.
    if (equals == std::string::npos || equals == i || text.find(' ', i) < equals) return false;
    std::string value;
    size_t end = equals + 1;
    if (end < text.size() && text[end] == '\'') {
      const size_t close = text.find('\'', end + 1);
      if (close == std::string::npos) return false;
      value = text.substr(end + 1, close - end - 1);
      end = close + 1;
    } else {
      // An unquoted value runs to the next blank or the end, so "A=" gives an empty value; after a
      // quoted value the next field may start right after the closing quote.
      end = std::min(text.find(' ', end), text.size());
      value = text.substr(equals + 1, end - equals - 1);
    }
    out->insert(out->end(), text.begin() + long(i), text.begin() + long(equals));
    out->push_back(0);
    out->insert(out->end(), value.begin(), value.end());
    out->push_back(0);
    i = end;
  }
  out->push_back(0);
  // With no field written only the final NUL is there, so blanks-only or empty text gives false.
  return out->size() > 1;
}

// Ten digits at most keeps strtoul within reach of the 0xFFFFFFFF check; leading zeros are
// accepted, so "0042" counts as a number.
bool client_is_number(const std::string& word) {
  return !word.empty() && word.size() <= 10 && word.find_first_not_of("0123456789") == std::string::npos &&
         std::strtoul(word.c_str(), nullptr, 10) <= 0xFFFFFFFFul;
}
