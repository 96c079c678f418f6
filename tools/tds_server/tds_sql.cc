// Tokenizer and statement reader. Statements of a batch need no separators: a statement ends
// where the next one's first word begins at the outermost parenthesis level.
#include "tools/tds_server/tds_sql.h"

#include <cctype>
#include <set>

std::string tsql_lower(std::string_view s) {
  // Lower-cases byte by byte in the C locale's ctype sense; multibyte characters pass through
  // unchanged.
  std::string r(s);
  for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool tsql_token::is(std::string_view word) const {
  // word must already be lower case, since only the token's text is lowered; comparing sizes first
  // avoids building a string for most mismatches.
  return kind == TK_WORD && text.size() == word.size() && tsql_lower(text) == word;
}

namespace {

// '#' and '$' count as word characters, so a name like "#tmp" stays one word token.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '$'; }

}  // namespace

bool tsql_tokenize(std::string_view s, std::vector<tsql_token>& out, std::string& near) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    // A "--" comment runs to the end of its line; the newline is then skipped as whitespace.
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      if (e == std::string_view::npos) {
        // Unterminated comments, strings and brackets report up to 20 characters from where they
        // began as the "near" text.
        near = std::string(s.substr(i, 20));
        return false;
      }
      i = e + 2;
      continue;
    }
    tsql_token t;
    t.pos = i;
    if (c == '\'' || c == '"') {
      std::string v;
      size_t j = i + 1;
      for (;;) {
        if (j >= s.size()) {
          near = std::string(s.substr(i, 20));
          return false;
        }
        if (s[j] == c) {
          // A doubled quote inside a string stands for one quote character: 'it''s' gives it's.
          // Strings in single or double quotes both become TK_STRING.
          if (j + 1 < s.size() && s[j + 1] == c) {
            v += c;
            j += 2;
            continue;
          }
          break;
        }
        v += s[j++];
      }
      t.kind = TK_STRING;
      t.text = v;
      i = j + 1;
    } else if (c == '@') {
      size_t j = i + 1;
      // "@@x" is a global and "@x" a variable. A lone "@" becomes a TK_VAR whose text is just "@".
      bool global = j < s.size() && s[j] == '@';
      if (global) ++j;
      while (j < s.size() && word_char(s[j])) ++j;
      t.kind = global ? TK_GLOBAL : TK_VAR;
      t.text = std::string(s.substr(i, j - i));
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i;
      // Letters, digits and dots continue a number, and a sign continues it only right after e or
      // E: "1e-5" is one token, while "1-2" stops at '-'. s[j-1] is always valid here, because at
      // j == i the character is a digit or '.'.
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.' ||
                              ((s[j] == '+' || s[j] == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E'))))
        ++j;
      t.kind = TK_NUMBER;
      t.text = std::string(s.substr(i, j - i));
      i = j;
    } else if (word_char(c)) {
      size_t j = i;
      while (j < s.size() && word_char(s[j])) ++j;
      t.kind = TK_WORD;
      t.text = std::string(s.substr(i, j - i));
      i = j;
    } else if (c == '[') {
      size_t e = s.find(']', i);
      if (e == std::string_view::npos) {
        near = std::string(s.substr(i, 20));
        return false;
      }
      t.kind = TK_WORD;
      // A bracketed name becomes a word without its brackets and keeps any spaces inside it.
      t.text = std::string(s.substr(i + 1, e - i - 1));
      i = e + 1;
    } else {
      static const char* two[] = {"<>", "!=", ">=", "<=", "!<", "!>", "||"};
      t.kind = TK_PUNCT;
      t.text = std::string(1, c);
      // Two-character operators take precedence over their first character, so "<>" is one token
      // and i advances by two.
      for (const char* p : two)
        if (s.substr(i, 2) == p) t.text = p;
      i += t.text.size();
    }
    out.push_back(std::move(t));
  }
  return true;
}

namespace {

// Words that can begin a statement. The reader splits statements at these words unless continues()
// says the word belongs to the statement already being read.
const std::set<std::string> kStarts = {
    "select", "insert", "update", "delete", "create", "drop", "alter", "truncate", "if", "else",
    "while", "return", "begin", "end", "commit", "rollback", "save", "set", "use", "exec", "execute",
    "print", "raiserror", "declare", "grant", "revoke", "waitfor", "checkpoint", "dump", "load"};

struct reader {
  const std::vector<tsql_token>& t;
  size_t batch_length;
  size_t i = 0;
  std::string near;

  bool at_end() const { return i >= t.size(); }
  bool peek(std::string_view w) const { return i < t.size() && t[i].is(w); }
  // A statement's end is the offset of the token after it, or batch_length past the last token.
  size_t offset(size_t k) const { return k < t.size() ? t[k].pos : batch_length; }

  bool fail() {
    near = at_end() ? "end of batch" : t[i].text;
    return false;
  }

  // Whether the word at k, inside the statement that began at head, continues that statement.
  bool continues(size_t head, size_t k) const {
    std::string w = tsql_lower(t[k].text);
    std::string h = tsql_lower(t[head].text);
    std::string prev = k > head ? tsql_lower(t[k - 1].text) : "";
    // END, ELSE and BEGIN always begin something new, so they never continue a statement.
    if (w == "end" || w == "else" || w == "begin") return false;
    auto seen = [&](std::string_view word) {
      for (size_t j = head; j < k; ++j)
        if (t[j].is(word)) return true;
      return false;
    };
    if (w == "select") {
      // These cases keep SELECT inside UNION [ALL] SELECT, INSERT ... SELECT (but not SELECT after
      // VALUES), and the SELECT after AS in a CREATE.
      if (prev == "union" || prev == "all") return true;
      if (h == "insert" && !seen("values")) return true;
      if (h == "create" && seen("as")) return true;
    }
    if ((h == "grant" || h == "revoke") && !seen("on") &&
        (w == "select" || w == "insert" || w == "update" || w == "delete" || w == "exec" || w == "execute"))
      return true;
    // The first SET after UPDATE is part of the UPDATE; "on update" or "on delete" in a CREATE and
    // FOR UPDATE stay in their statement too.
    if (w == "set" && h == "update" && !seen("set")) return true;
    if (prev == "for" && w == "update") return true;
    if (h == "create" && (w == "update" || w == "delete") && prev == "on") return true;
    return false;
  }

  // Tokens from i to where the next statement begins.
  void collect(size_t head, std::vector<tsql_token>& into) {
    int depth = 0;
    while (!at_end()) {
      const tsql_token& x = t[i];
      // A semicolon ends the statement only at depth 0; the caller skips it.
      if (x.kind == TK_PUNCT && x.text == ";" && depth == 0) break;
      if (x.kind == TK_PUNCT && x.text == "(") ++depth;
      if (x.kind == TK_PUNCT && x.text == ")") --depth;
      // Statement words inside parentheses never split: the SELECT in "if exists (select ...)" has
      // depth 1. The head word itself is always taken because of i > head.
      if (depth <= 0 && x.kind == TK_WORD && i > head && kStarts.count(tsql_lower(x.text)) &&
          !continues(head, i))
        break;
      into.push_back(x);
      ++i;
    }
  }

  bool statement(tsql_stmt& s) {
    while (!at_end() && t[i].kind == TK_PUNCT && t[i].text == ";") ++i;
    if (at_end()) return fail();
    size_t head = i;
    s.begin = t[i].pos;
    const tsql_token& x = t[i];
    if (x.kind != TK_WORD) return fail();
    std::string w = tsql_lower(x.text);
    ++i;
    auto take_tran = [&] {
      if (peek("tran") || peek("transaction") || peek("work")) ++i;
      // After TRAN, TRANSACTION or WORK, one more word is taken as a transaction name unless it
      // begins a statement: "commit tran t1" consumes both words.
      if (!at_end() && t[i].kind == TK_WORD && !kStarts.count(tsql_lower(t[i].text))) ++i;
    };
    if (w == "begin" && (peek("tran") || peek("transaction"))) {
      s.kind = ST_BEGIN_TRAN;
      take_tran();
    } else if (w == "begin") {
      s.kind = ST_BLOCK;
      // The inner statements are read up to the matching END, so nested BEGIN ... END blocks
      // recurse; reaching the end of the batch first is a syntax error.
      while (!peek("end")) {
        if (at_end()) return fail();
        tsql_stmt inner;
        if (!statement(inner)) return false;
        s.body.push_back(std::move(inner));
      }
      ++i;
    } else if (w == "commit" || w == "rollback") {
      s.kind = w == "commit" ? ST_COMMIT : ST_ROLLBACK;
      take_tran();
    } else if (w == "if") {
      s.kind = ST_IF;
      // The condition runs from after IF to the first statement word at depth 0: "if @x > 0 select
      // 1" gives the tokens [@x, >, 0], and SELECT begins the THEN statement.
      collect(head, s.toks);
      if (s.toks.empty()) return fail();
      tsql_stmt then;
      if (!statement(then)) return false;
      s.body.push_back(std::move(then));
      if (peek("else")) {
        ++i;
        tsql_stmt other;
        if (!statement(other)) return false;
        s.body.push_back(std::move(other));
      }
    } else if (w == "return") {
      s.kind = ST_RETURN;
      collect(head, s.toks);
    } else if (w == "create" && (peek("proc") || peek("procedure"))) {
      s.kind = ST_CREATE_PROC;
      // CREATE PROC keeps every remaining token, starting at "proc", so its body runs to the end
      // of the batch.
      s.toks.assign(t.begin() + long(i), t.end());
      i = t.size();
    } else if (w == "drop" && (peek("proc") || peek("procedure"))) {
      s.kind = ST_DROP_PROC;
      ++i;
      // Only name words are kept, with dots and commas skipped: "drop proc dbo.a, b" keeps [dbo,
      // a, b].
      while (!at_end() && (t[i].kind == TK_WORD || t[i].text == "," || t[i].text == ".")) {
        if (t[i].kind == TK_WORD && kStarts.count(tsql_lower(t[i].text))) break;
        if (t[i].kind == TK_WORD) s.toks.push_back(t[i]);
        ++i;
      }
      if (s.toks.empty()) return fail();
    } else if (w == "end" || w == "else") {
      // i steps back to END or ELSE, so the syntax error names that word.
      --i;
      return fail();
    } else {
      // i is reset to the head so that collect includes the first word.
      i = head;
      collect(head, s.toks);
      s.kind = w == "use"                         ? ST_USE
               : w == "set"                       ? ST_SET
               : w == "exec" || w == "execute"    ? ST_EXEC
               : w == "print"                     ? ST_PRINT
               : w == "raiserror"                 ? ST_RAISERROR
               : w == "grant" || w == "revoke"    ? ST_GRANT
                                                  : ST_SQL;
      // Statements run by the server lose their keyword ("use db2" keeps [db2]); ST_SQL keeps it,
      // because its tokens are translated whole for SQLite.
      if (s.kind != ST_SQL) s.toks.erase(s.toks.begin());
    }
    s.end = offset(i);
    return true;
  }
};

}  // namespace

bool tsql_parse(const std::vector<tsql_token>& toks, size_t batch_length, std::vector<tsql_stmt>& out,
                std::string& near) {
  reader r{toks, batch_length, 0, {}};
  for (;;) {
    while (!r.at_end() && toks[r.i].kind == TK_PUNCT && toks[r.i].text == ";") ++r.i;
    if (r.at_end()) return true;
    tsql_stmt s;
    if (!r.statement(s)) {
      near = r.near;
      return false;
    }
    out.push_back(std::move(s));
  }
}

namespace {

std::string quote(std::string_view v) {
  std::string r = "'";
  for (char c : v) {
    // Each single quote is doubled, so it's becomes 'it''s'. Double-quoted T-SQL strings also come
    // out as SQLite text literals, not identifiers.
    if (c == '\'') r += '\'';
    r += c;
  }
  return r + "'";
}

}  // namespace

std::string tsql_to_sqlite(const std::vector<tsql_token>& toks, const tsql_globals& g) {
  std::string r;
  auto word_at = [&](size_t k, std::string_view w) { return k < toks.size() && toks[k].is(w); };
  auto punct_at = [&](size_t k, std::string_view p) {
    return k < toks.size() && toks[k].kind == TK_PUNCT && toks[k].text == p;
  };
  for (size_t k = 0; k < toks.size(); ++k) {
    const tsql_token& x = toks[k];
    // Qualifiers: db..table, db.dbo.table, dbo.table name the one database of the session here.
    if (x.kind == TK_WORD && punct_at(k + 1, ".") && punct_at(k + 2, ".")) {
      k += 2;
      continue;
    }
    if (x.kind == TK_WORD && punct_at(k + 1, ".") && word_at(k + 2, "dbo") && punct_at(k + 3, ".")) {
      k += 3;
      continue;
    }
    if (x.is("dbo") && punct_at(k + 1, ".")) {
      ++k;
      continue;
    }
    // These lock and index hints have no SQLite form and are dropped.
    if (x.is("holdlock") || x.is("noholdlock") || x.is("clustered") || x.is("nonclustered")) continue;
    std::string piece;
    switch (x.kind) {
      case TK_STRING:
        piece = quote(x.text);
        break;
      case TK_GLOBAL: {
        std::string n = tsql_lower(x.text);
        // Globals are replaced with their current values from g before SQLite sees the statement;
        // any unknown global becomes NULL.
        piece = n == "@@error"       ? std::to_string(g.error)
                : n == "@@rowcount"  ? std::to_string(g.rowcount)
                : n == "@@trancount" ? std::to_string(g.trancount)
                : n == "@@spid"      ? std::to_string(g.spid)
                : n == "@@version"   ? quote("vq_tds_server 1.0")
                : n == "@@servername" ? quote("VQTDS")
                                     : "NULL";
        break;
      }
      case TK_WORD:
        piece = x.text;
        // Only a word followed by "(" is renamed, so a column named len is left alone.
        if (punct_at(k + 1, "(")) {
          if (x.is("isnull")) piece = "ifnull";
          if (x.is("len")) piece = "length";
          if (x.is("substring")) piece = "substr";
        }
        break;
      default:
        piece = x.text;
    }
    // No space is added around ".", before "," or ")", or after "(": "select a , b from dbo.t"
    // gives "select a, b from t". At k == 0, the unsigned k - 1 wraps around and punct_at's bounds
    // check returns false.
    bool glue = r.empty() || punct_at(k, ".") || punct_at(k - 1, ".") || punct_at(k, ",") || punct_at(k, ")") ||
                punct_at(k - 1, "(");
    if (!glue) r += ' ';
    r += piece;
  }
  return r;
}
