// DDL type rewriting: the generic type words of CREATE TABLE and ALTER TABLE as the data source's
// own type names, sizes and scales, from the type table the capability probe read.
#include "backends/odbc/odbc_ddl.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "lib/string_helpers.h"

namespace {

// A token longer than this many characters makes next_ddl_token answer too_long, and then the
// whole rewrite fails rather than copying a cut token.
constexpr size_t max_token = 256;

// A generic type word as it may appear in DDL text, matched without regard to case, and the SQL
// type it asks the data source for.
struct type_word {
  const char* word;
  int16_t sql_type;
};

// VARCHAR asks for SQL_CHAR like CHAR does; DOUBLE also stands for the pair DOUBLE PRECISION,
// which map_ddl_types joins into one word.
constexpr type_word type_words[] = {
    {"CHAR", SQL_CHAR},       {"CHARACTER", SQL_CHAR}, {"VARCHAR", SQL_CHAR},  {"DATE", SQL_DATE},
    {"DEC", SQL_DECIMAL},     {"DECIMAL", SQL_DECIMAL}, {"NUMBER", SQL_DECIMAL}, {"NUMERIC", SQL_DECIMAL},
    {"FLOAT", SQL_DOUBLE},    {"DOUBLE", SQL_DOUBLE},  {"INT", SQL_INTEGER},   {"INTEGER", SQL_INTEGER},
    {"SMALLINT", SQL_SMALLINT},
};

struct substitution {
  int16_t type, preferred, fallback;
};

// For each type, the first type to try next and the one to try when that has already been tried.
// For example, SQL_CHAR goes to SQL_VARCHAR, or to SQL_LONGVARCHAR once SQL_VARCHAR is in the
// tried list.
constexpr substitution substitutions[] = {
    {SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR},     {SQL_DATE, SQL_TIMESTAMP, SQL_CHAR},
    {SQL_DECIMAL, SQL_NUMERIC, SQL_FLOAT},        {SQL_DOUBLE, SQL_FLOAT, SQL_DECIMAL},
    {SQL_INTEGER, SQL_DECIMAL, SQL_FLOAT},        {SQL_SMALLINT, SQL_INTEGER, SQL_REAL},
    {SQL_VARCHAR, SQL_CHAR, SQL_LONGVARCHAR},     {SQL_LONGVARCHAR, SQL_VARCHAR, SQL_CHAR},
    {SQL_TIMESTAMP, SQL_CHAR, SQL_DATE},          {SQL_NUMERIC, SQL_FLOAT, SQL_REAL},
    {SQL_FLOAT, SQL_DOUBLE, SQL_DECIMAL},         {SQL_REAL, SQL_FLOAT, SQL_NUMERIC},
};
// The chains can cycle. CHAR leads to VARCHAR, then LONGVARCHAR, then back to CHAR, so entry_for
// stops after this many lookups.
constexpr int max_tries = 12;

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
// std::strchr also finds the terminating NUL of its set, so '\0' has to be excluded explicitly.
bool is_single(char c) { return std::strchr("()*+,-/=?", c) != nullptr && c != '\0'; }
// With at most 9 digits, std::stoi in map_ddl_types cannot overflow: 999999999 fits in an int.
bool is_number(std::string_view s) {
  return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct token {
  std::string text;
  // Whether blanks came before the token, so the rewrite puts one space back where the text had
  // any and none where it had none.
  bool blank_before = false;
};

enum class token_result { token, end, too_long };

// The statement's tokens; quoted strings come out in single quotes.
class ddl_tokens {
 public:
  explicit ddl_tokens(std::string_view text) : text_(text) {}

  // With peek set, the token is read but the position stays, so the same token comes again on the
  // next call.
  token_result next_ddl_token(token& out, bool peek = false) {
    size_t pos = pos_;
    out.blank_before = false;
    while (pos < text_.size() && is_blank(text_[pos])) {
      ++pos;
      out.blank_before = true;
    }
    // A ';' ends the statement: the rewrite stops there and drops it and all that follows.
    if (pos >= text_.size() || text_[pos] == ';') return token_result::end;
    size_t start = pos;
    char c = text_[pos];
    // Both quote kinds are copied in single quotes; a quote that is never closed runs to the end
    // of the text.
    if (c == '\'' || c == '"') {
      size_t close = text_.find(c, pos + 1);
      size_t end = close == std::string_view::npos ? text_.size() : close + 1;
      std::string_view inner = text_.substr(pos + 1, (close == std::string_view::npos ? text_.size() : close) - pos - 1);
      out.text = "'" + std::string(inner) + "'";
      pos = end;
    } else if (is_single(c)) {
      out.text = std::string(1, c);
      ++pos;
    } else if (c == '<' || c == '>') {
      ++pos;
      if (pos < text_.size() && std::strchr("<>=", text_[pos])) ++pos;
      out.text = std::string(text_.substr(start, pos - start));
    } else {
      while (pos < text_.size() && !is_blank(text_[pos]) && text_[pos] != '\'' && text_[pos] != '"' &&
             text_[pos] != '<' && text_[pos] != '>' && text_[pos] != ';' && !is_single(text_[pos]))
        ++pos;
      out.text = std::string(text_.substr(start, pos - start));
    }
    // A too-long token is refused before the position moves, so even without peek it is not
    // consumed.
    if (out.text.size() > max_token) return token_result::too_long;
    if (!peek) pos_ = pos;
    return token_result::token;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Scans in the driver's order, so the first entry of the type wins. An entry of type 0 ends the
// search.
const odbc_type_entry* find_type(const odbc_type_table& types, int16_t sql_type) {
  for (const odbc_type_entry& e : types) {
    if (e.sql_type == 0) break;
    if (e.sql_type == sql_type) return &e;
  }
  return nullptr;
}

// The data source's entry for a wanted type, or for the first substitute it has.
const odbc_type_entry* entry_for(const odbc_type_table& types, int16_t wanted) {
  // The wanted type counts as tried, so no substitute leads straight back to it.
  std::vector<int16_t> tried{wanted};
  int16_t current = wanted;
  for (int tries = 1; tries < max_tries; ++tries) {
    if (const odbc_type_entry* e = find_type(types, current)) return e;
    current = substitute_sql_type(current, tried);
    if (current == 0) return nullptr;
    // Types already in the list are not added twice.
    if (std::find(tried.begin(), tried.end(), current) == tried.end()) tried.push_back(current);
  }
  // The lookup for the last substitute, which the loop produced but did not check.
  return find_type(types, current);
}

}  // namespace

// For example, null gives 0, "max length" gives 1, and "precision,scale" gives 2.
int16_t odbc_param_kind(const char* create_params) {
  if (!create_params) return 0;
  return std::strchr(create_params, ',') ? 2 : 1;
}

// Uses the first row for the type and answers its preferred type unless that is already in tried;
// a type with no row gives 0.
int16_t substitute_sql_type(int16_t type, const std::vector<int16_t>& tried) {
  for (const substitution& row : substitutions) {
    if (row.type != type) continue;
    bool preferred_tried = std::find(tried.begin(), tried.end(), row.preferred) != tried.end();
    return preferred_tried ? row.fallback : row.preferred;
  }
  return 0;
}

std::optional<std::string> map_ddl_types(const odbc_type_table& types, bool informix, std::string_view text) {
  // Only an exact "CREATE " at the start counts, which is why rewrite_ddl passes the text with
  // leading blanks removed.
  const bool creates = string_starts_nocase(text, "CREATE ");
  ddl_tokens tokens(text);
  std::string out;
  out.reserve(text.size() * 2);
  token t, ahead;
  token_result r;
  while ((r = tokens.next_ddl_token(t)) == token_result::token) {
    // Blanks before the first token are dropped, and any run of blanks elsewhere becomes one
    // space.
    if (t.blank_before && !out.empty()) out += ' ';
    const type_word* word = nullptr;
    for (const type_word& w : type_words)
      if (string_equal_nocase(t.text, w.word)) word = &w;
    if (!word) {
      out += t.text;
      // Informix only: in a CREATE, a DATETIME column gets the qualifier " year to second".
      if (informix && creates && string_equal_nocase(t.text, "datetime")) out += " year to second";
      continue;
    }
    std::string written = t.text;
    // "DOUBLE PRECISION" is peeked, then consumed as one word; written keeps both words for the
    // case where the statement goes on unchanged.
    if (string_equal_nocase(t.text, "DOUBLE") && tokens.next_ddl_token(ahead, true) == token_result::token &&
        string_equal_nocase(ahead.text, "PRECISION")) {
      tokens.next_ddl_token(ahead);
      written += " " + ahead.text;
    }
    // The word's own parameters.
    std::string size = "15", scale = "0", own;
    if ((r = tokens.next_ddl_token(ahead, true)) == token_result::too_long) return std::nullopt;
    // Only "(n)" or "(n,m)" with plain numbers is accepted; anything else inside the parentheses
    // makes the whole rewrite fail.
    if (r == token_result::token && ahead.text == "(") {
      tokens.next_ddl_token(ahead);
      if (tokens.next_ddl_token(ahead) != token_result::token || !is_number(ahead.text)) return std::nullopt;
      size = ahead.text;
      own = "(" + size;
      if (tokens.next_ddl_token(ahead) != token_result::token) return std::nullopt;
      if (ahead.text == ",") {
        if (tokens.next_ddl_token(ahead) != token_result::token || !is_number(ahead.text)) return std::nullopt;
        scale = ahead.text;
        own += "," + scale;
        if (tokens.next_ddl_token(ahead) != token_result::token) return std::nullopt;
      }
      if (ahead.text != ")") return std::nullopt;
      own += ")";
    }
    const odbc_type_entry* entry = entry_for(types, word->sql_type);
    if (!entry) {
      // The data source has no type of this kind nor a substitute: the statement goes as written,
      // and the data source itself says what it makes of it.
      out += written + own;
      continue;
    }
    out += entry->name;
    // The parameters are written as far as the type takes them, normalised by std::stoi. For
    // example, DECIMAL(10,02) gives "(10,2)" for a two-parameter type, "(10)" for a one-parameter
    // type, and nothing for a type with none.
    if (entry->param_kind == 1) out += "(" + std::to_string(std::stoi(size)) + ")";
    if (entry->param_kind == 2) out += "(" + std::to_string(std::stoi(size)) + "," + std::to_string(std::stoi(scale)) + ")";
  }
  // The loop ended either at the end of the text or ';', which gives the result, or on a too-long
  // token, which gives nothing.
  if (r == token_result::too_long) return std::nullopt;
  return out;
}

// Only CREATE or ALTER, then blanks, then TABLE followed by a blank, is rewritten; "CREATE INDEX
// ..." and all other text come back exactly as given.
std::optional<std::string> rewrite_ddl(const odbc_type_table& types, bool informix, std::string_view text) {
  size_t start = 0;
  while (start < text.size() && is_blank(text[start])) ++start;
  std::string_view body = text.substr(start);
  std::string_view rest;
  if (string_starts_nocase(body, "CREATE") && body.size() > 6 && is_blank(body[6]))
    rest = body.substr(7);
  else if (string_starts_nocase(body, "ALTER") && body.size() > 5 && is_blank(body[5]))
    rest = body.substr(6);
  else
    return std::string(text);
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  if (!(string_starts_nocase(rest, "TABLE") && rest.size() > 5 && is_blank(rest[5]))) return std::string(text);
  return map_ddl_types(types, informix, body);
}
