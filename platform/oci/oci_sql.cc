// Oracle statement text to PostgreSQL statement text (see oci_sql.h).
#include "platform/oci/oci_sql.h"

#include <algorithm>
#include <cctype>

namespace {

// '$' and '#' may continue a word but cannot start one (see word_start).
bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}
bool word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }

std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = char(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

bool iequal(std::string_view a, std::string_view b) { return upper(a) == upper(b); }

// The end of a quoted text or name that starts at i (the quote), or the text's end when unclosed.
std::size_t quoted_end(std::string_view s, std::size_t i) {
  // A doubled quote inside stands for one quote and does not close the text: in 'it''s' the pair
  // is skipped, and the end is just past the last quote.
  char q = s[i];
  std::size_t j = i + 1;
  while (j < s.size()) {
    if (s[j] == q) {
      if (j + 1 < s.size() && s[j + 1] == q) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  return s.size();
}

// The end of a comment that starts at i, or i when none starts there.
std::size_t comment_end(std::string_view s, std::size_t i) {
  if (s.compare(i, 2, "--") == 0) {
    std::size_t e = s.find('\n', i);
    return e == std::string_view::npos ? s.size() : e;
  }
  if (s.compare(i, 2, "/*") == 0) {
    std::size_t e = s.find("*/", i + 2);
    return e == std::string_view::npos ? s.size() : e + 2;
  }
  return i;
}

// A placeholder ":name" at i: the end of its name, or i when there is none (":=", "::", ':' alone).
std::size_t placeholder_end(std::string_view s, std::size_t i) {
  // A ':' right after another ':' belongs to a "::" cast. Names take only letters, digits and '_',
  // so ":1" is a placeholder named 1.
  if (s[i] != ':' || (i > 0 && s[i - 1] == ':')) return i;
  std::size_t j = i + 1;
  while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
  return j;
}

// Compared without case; a word not in the table gives null and stays as written.
const char* ddl_type(std::string_view w) {
  static const std::pair<const char*, const char*> types[] = {
      {"NUMBER", "numeric"}, {"VARCHAR2", "varchar"}, {"NVARCHAR2", "varchar"}, {"NCHAR", "char"},
      {"DATE", "timestamp(0)"}, {"LONG", "text"}, {"CLOB", "text"}, {"BLOB", "bytea"}};
  std::string u = upper(w);
  for (const auto& [from, to] : types)
    if (u == from) return to;
  return nullptr;
}

// Copies Oracle text into PostgreSQL text, numbering placeholders across every piece it is given.
class translator {
 public:
  explicit translator(oci_sql_translation& t) : t_(t) {}

  // Appends the translation of s (which starts at source offset base) to out.
  void emit(std::string& out, std::string_view s, std::size_t base, bool ddl, bool record) {
    // Copies quoted text and comments untouched, turns placeholders into $n and rewrites some
    // words. With record set, each replaced span adds offset pairs at its start and end, which
    // oci_sql_source_offset uses to map the server's error positions back to the source.
    std::size_t i = 0;
    std::string prev_word;
    auto mark = [&](std::size_t src) {
      if (!record) return;
      t_.out_pos.push_back(out.size());
      t_.src_pos.push_back(base + src);
    };
    while (i < s.size()) {
      char c = s[i];
      if (c == '\'' || c == '"') {
        std::size_t e = quoted_end(s, i);
        out.append(s.substr(i, e - i));
        i = e;
        continue;
      }
      if (std::size_t e = comment_end(s, i); e != i) {
        out.append(s.substr(i, e - i));
        i = e;
        continue;
      }
      if (c == ':') {
        std::size_t e = placeholder_end(s, i);
        if (e > i + 1) {
          mark(i);
          out += '$';
          // Numbers follow first appearance across every piece given to this translator, and a
          // repeated name reuses its number: ":a, :b, :A" gives $1, $2, $1.
          out += std::to_string(number_of(upper(s.substr(i + 1, e - i - 1))));
          mark(e);
          i = e;
          continue;
        }
      }
      if (word_start(c) && (i == 0 || !word_char(s[i - 1]))) {
        std::size_t e = i;
        while (e < s.size() && word_char(s[e])) ++e;
        std::string_view w = s.substr(i, e - i);
        // A word after a dot is a qualified member such as a column, and it is never rewritten.
        bool after_dot = i > 0 && s[i - 1] == '.';
        std::size_t k = e;
        while (k < s.size() && std::isspace(static_cast<unsigned char>(s[k]))) ++k;
        // SYSDATE and USER are rewritten only when no '(' follows, NVL only when one does.
        bool call = k < s.size() && s[k] == '(';
        const char* to = nullptr;
        // Types stand in DDL and after CAST's AS (Oracle reserves the type names, so no alias is one).
        if ((ddl || iequal(prev_word, "AS")) && !after_dot) to = ddl_type(w);
        prev_word = std::string(w);
        if (!to && !after_dot) {
          if (iequal(w, "SYSDATE") && !call) to = "localtimestamp(0)";
          else if (!ddl && iequal(w, "USER") && !call) to = "upper(current_user)";
          else if (iequal(w, "NVL") && call) to = "coalesce";
        }
        if (to) {
          mark(i);
          out += to;
          mark(e);
        } else {
          out.append(w);
        }
        i = e;
        continue;
      }
      out += c;
      ++i;
    }
  }

 private:
  // Returns the name's 1-based place in t_.names, appending a name not yet seen.
  std::size_t number_of(const std::string& name) {
    auto it = std::find(t_.names.begin(), t_.names.end(), name);
    if (it != t_.names.end()) return std::size_t(it - t_.names.begin()) + 1;
    t_.names.push_back(name);
    return t_.names.size();
  }
  oci_sql_translation& t_;
};

// Skips whitespace and comments in any mix and returns the first position that is neither.
std::size_t skip_space(std::string_view s, std::size_t i) {
  for (;;) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t e = i < s.size() ? comment_end(s, i) : i;
    if (e == i) return i;
    i = e;
  }
}

// Leading parentheses are skipped, so "(SELECT 1)" counts as a query; at receives the offset just
// past the word.
std::string_view first_word(std::string_view s, std::size_t& at) {
  std::size_t i = skip_space(s, 0);
  while (i < s.size() && s[i] == '(') i = skip_space(s, i + 1);
  std::size_t e = i;
  while (e < s.size() && word_char(s[e])) ++e;
  at = e;
  return s.substr(i, e - i);
}

oci_sql_kind kind_of(std::string_view w) {
  std::string u = upper(w);
  if (u == "SELECT" || u == "WITH") return oci_sql_kind::query;
  if (u == "INSERT") return oci_sql_kind::insert;
  if (u == "UPDATE") return oci_sql_kind::update;
  if (u == "DELETE") return oci_sql_kind::del;
  if (u == "BEGIN" || u == "DECLARE") return oci_sql_kind::block;
  if (u == "COMMIT") return oci_sql_kind::commit;
  if (u == "ROLLBACK") return oci_sql_kind::rollback;
  static const char* ddl[] = {"CREATE", "ALTER", "DROP", "TRUNCATE", "GRANT", "REVOKE", "COMMENT", "RENAME"};
  for (const char* d : ddl)
    if (u == d) return oci_sql_kind::ddl;
  return oci_sql_kind::other;
}

// A FOR UPDATE clause outside quotes.
bool has_for_update(std::string_view s) {
  // Looks for FOR directly followed by UPDATE as words; quoted text between them resets prev, so
  // it breaks the pair.
  std::string prev;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\'' || s[i] == '"') {
      i = quoted_end(s, i);
      prev.clear();
      continue;
    }
    if (word_start(s[i])) {
      std::size_t e = i;
      while (e < s.size() && word_char(s[e])) ++e;
      std::string w = upper(s.substr(i, e - i));
      if (prev == "FOR" && w == "UPDATE") return true;
      prev = w;
      i = e;
      continue;
    }
    ++i;
  }
  return false;
}

// "begin [:R :=] name[(args)]; end;"
bool parse_block(std::string_view s, std::size_t i, oci_sql_call& call, std::size_t& args_at) {
  i = skip_space(s, i);
  // An optional ":R :=" result target, whose name is stored in upper case; anything but ":=" after
  // the placeholder refuses the block.
  if (i < s.size() && s[i] == ':') {
    std::size_t e = placeholder_end(s, i);
    if (e == i + 1) return false;
    call.result = upper(s.substr(i + 1, e - i - 1));
    i = skip_space(s, e);
    if (s.compare(i, 2, ":=") != 0) return false;
    i = skip_space(s, i + 2);
  }
  // The name may be dotted, but it must start with a letter or '_'.
  std::size_t n = i;
  while (n < s.size() && (word_char(s[n]) || s[n] == '.')) ++n;
  if (n == i || !word_start(s[i])) return false;
  call.name = std::string(s.substr(i, n - i));
  i = skip_space(s, n);
  args_at = std::string_view::npos;
  if (i < s.size() && s[i] == '(') {
    args_at = i + 1;
    // Splits at commas outside nested parentheses and quotes: "p(a, f(b, c), 'x,y')" gives "a",
    // "f(b, c)" and "'x,y'", each one trimmed.
    int depth = 0;
    std::size_t start = i + 1;
    std::size_t j = i + 1;
    for (; j < s.size(); ++j) {
      char c = s[j];
      if (c == '\'' || c == '"') {
        // One is subtracted because the loop's increment then steps past the closing quote.
        j = quoted_end(s, j) - 1;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && depth > 0) {
        --depth;
      } else if ((c == ',' || c == ')') && depth == 0) {
        std::string_view a = s.substr(start, j - start);
        std::size_t b = a.find_first_not_of(" \t\r\n");
        std::size_t e = a.find_last_not_of(" \t\r\n");
        // An empty argument is refused, except the empty list "p()", which gives no arguments.
        if (b == std::string_view::npos) {
          if (c == ')' && call.args.empty()) break;  // "p()"
          return false;
        }
        call.args.emplace_back(a.substr(b, e - b + 1));
        start = j + 1;
        if (c == ')') break;
      }
    }
    // The text ended without a closing parenthesis.
    if (j >= s.size()) return false;
    i = skip_space(s, j + 1);
  }
  // After the call come ';', END, an optional ';', and then only space or comments.
  if (i >= s.size() || s[i] != ';') return false;
  i = skip_space(s, i + 1);
  std::size_t e = i;
  while (e < s.size() && word_char(s[e])) ++e;
  if (!iequal(s.substr(i, e - i), "END")) return false;
  i = skip_space(s, e);
  if (i < s.size() && s[i] == ';') i = skip_space(s, i + 1);
  return i == s.size();
}

}  // namespace

// Classifies the statement by its first word. A block is accepted only as one procedure or
// function call, and its text becomes "name(args)", to which oci_sql_call_text adds CALL or
// SELECT; any other statement is translated whole, with offset records.
oci_sql_translation oci_sql_translate(std::string_view s) {
  oci_sql_translation t;
  std::size_t after_first = 0;
  t.kind = kind_of(first_word(s, after_first));
  translator tr(t);
  if (t.kind == oci_sql_kind::block) {
    std::size_t args_at = 0;
    if (!parse_block(s, after_first, t.call, args_at)) {
      t.error = "only a block that calls one procedure or function is offered";
      return t;
    }
    t.text = t.call.name + "(";
    for (std::size_t a = 0; a < t.call.args.size(); ++a) {
      std::string arg;
      // One translator serves every argument, so "p(:x, :y, :x)" gives "p($1, $2, $1)"; no offsets
      // are recorded for block arguments.
      tr.emit(arg, t.call.args[a], 0, false, false);
      t.call.arg_sql.push_back(arg);
      if (a) t.text += ", ";
      t.text += arg;
    }
    t.text += ")";
    return t;
  }
  // A statement's single trailing ';' is dropped: Oracle refuses it, PostgreSQL needs none.
  std::string_view body = s;
  std::size_t last = body.find_last_not_of(" \t\r\n");
  // Only one ';' goes: "SELECT 1 ; " becomes "SELECT 1 ", while "x;;" keeps one ';'.
  if (last != std::string_view::npos && body[last] == ';') body = body.substr(0, last);
  tr.emit(t.text, body, 0, t.kind == oci_sql_kind::ddl, true);
  t.for_update = t.kind == oci_sql_kind::query && has_for_update(body);
  return t;
}

// Maps the server's 1-based error position in the translated text (0 is read as 1) to a 0-based
// source offset: the last recorded pair at or before it, plus the distance. "select :ab, x"
// becomes "select $1, x" with pairs (7,7) and (9,10); position 12, the x, gives p 11 and 10 + (11
// - 9) = 12, the x's source offset.
std::size_t oci_sql_source_offset(const oci_sql_translation& t, std::size_t position) {
  std::size_t p = position > 0 ? position - 1 : 0;
  std::size_t out = 0, src = 0;
  for (std::size_t i = 0; i < t.out_pos.size() && t.out_pos[i] <= p; ++i) {
    out = t.out_pos[i];
    src = t.src_pos[i];
  }
  return src + (p - out);
}

std::string oci_sql_call_text(const oci_sql_translation& t, bool procedure) {
  return (procedure ? "CALL " : "SELECT ") + t.text;
}

// Lists the placeholder names in order of appearance, in upper case, with repeats kept; only
// quoted text is skipped here.
std::vector<std::string> oci_sql_placeholders(std::string_view s) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\'' || s[i] == '"') {
      i = quoted_end(s, i);
      continue;
    }
    std::size_t e = s[i] == ':' ? placeholder_end(s, i) : i;
    if (e > i + 1) {
      names.push_back(upper(s.substr(i + 1, e - i - 1)));
      i = e;
    } else {
      ++i;
    }
  }
  return names;
}
