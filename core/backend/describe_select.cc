// The describe-by-select builder. The statement is copied once; a part of it is worked on by
// narrowing the end up to which forward scans look (`limit`), never by writing into the text.
// Reading backwards (the tokens before a marker) goes down to the statement's start.
#include "core/backend/describe_select.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/backend/text_slots.h"
#include "core/backend/zalloc.h"
#include "lib/sql_text.h"
#include "lib/string_helpers.h"
#include "lib/text_buffers.h"

namespace {

// Marks "not found" for positions and "to the end" for substr lengths, as std::string::npos does.
constexpr size_t NPOS = std::string::npos;
// prev_token cuts any token it reads to this many characters.
constexpr size_t TOKEN_MAX = 127;
// add_table cuts each table entry to this many characters.
constexpr size_t TABLE_ITEM_MAX = 127;
// Caps the whole table list, bars included; an entry that would push the list past this is
// dropped.
constexpr size_t TABLE_LIST_MAX = 1023;
// name_describe_columns caps the width of a null-type placeholder column to this.
constexpr uint16_t NULLTYPE_WIDTH_MAX = 80;

// Only these four single characters count as arithmetic; prev_token lets one of them join the
// words on either side of blanks into a single token.
bool arithmetic(char c) { return c == '*' || c == '+' || c == '-' || c == '/'; }
// prev_token also takes a '<' or '>' just before one of these, so "<=", ">=" and "<>" come back
// whole.
bool comparison(char c) { return c == '<' || c == '=' || c == '>'; }

using token = std::optional<std::string>;

// One builder serves one build_describe_select call: it reads the statement's markers, adds a
// select item for each one it can place to query, and adds the tables it meets to tables.
struct builder {
  std::string s;        // the statement from its first non-blank character
  size_t limit = 0;     // forward scans stop here
  size_t cursor = NPOS; // the marker last handed out
  size_t scan = NPOS;   // prev_token reads s[scan - 1] next
  std::string tables;   // entries each followed by '|'
  // Starts as "SELECT "; each item is appended with a trailing comma, which build turns into a
  // blank at the end.
  std::string query;
  // Used only to describe an INSERT's table when the INSERT has no column list.
  SVSESS* connection = nullptr;

  // Narrows the forward end for the life of the object.
  struct cut {
    builder& b;
    size_t saved;
    // The end only ever moves back, since it takes the smaller of at and the current limit, so
    // nested cuts narrow further and each one puts back the end it found.
    cut(builder& owner, size_t at) : b(owner), saved(owner.limit) { b.limit = std::min(at, owner.limit); }
    ~cut() { b.limit = saved; }
  };

  std::string_view view() const { return std::string_view(s).substr(0, limit); }

  // find_keyword works on a copy that stops at limit, so it cannot match past the narrowed end;
  // the pointer it finds is turned back into an offset into s.
  size_t keyword(size_t from, const char* word, bool check_before = true) const {
    if (from >= limit) return NPOS;
    const std::string part = s.substr(from, limit - from);
    const char* at = find_keyword(part.c_str(), word, check_before);
    return at ? from + static_cast<size_t>(at - part.c_str()) : NPOS;
  }

  // Searches [from, min(to, limit)) the same way as keyword, with find_param_marker.
  size_t marker(size_t from, size_t to) const {
    to = std::min(to, limit);
    if (from >= to) return NPOS;
    const std::string part = s.substr(from, to - from);
    const char* at = find_param_marker(part.c_str());
    return at ? from + static_cast<size_t>(at - part.c_str()) : NPOS;
  }

  // The start of the n-th blank-separated word from pos (n = 1: pos's own word), or limit.
  size_t word(size_t pos, int n) const {
    const std::string part = pos < limit ? s.substr(pos, limit - pos) : std::string();
    return pos + static_cast<size_t>(nth_word(part.c_str(), n) - part.c_str());
  }

  // The next marker after the cursor, or after `from` when there is no cursor.
  size_t next_marker(size_t from) {
    // Searching from one past the cursor keeps the marker just handled from being found again;
    // with no cursor, a marker standing right at from is skipped too.
    const size_t after = (cursor != NPOS ? cursor : from) + 1;
    cursor = marker(after, limit);
    // Moving scan to the marker means the next prev_token reads the words just before it.
    scan = cursor;
    return cursor;
  }

  // The token read backwards from the scan position; none once the statement's start is reached.
  token prev_token() {
    // Reads right to left and skips blanks, keeping them only inside parentheses. An unmatched '('
    // ends the token and is left out. On the first read from a marker, a ',' at depth 0 ends the
    // token. A comparison ends it at once. Example: "col = ?" gives "=" first and "col" next;
    // "f(a, b) = ?" gives "=" and then "f(a, b)".
    if (scan == NPOS || scan == 0) return std::nullopt;
    // A ',' at depth 0, or an arithmetic sign inside parentheses, ends the token only on this
    // first read from the marker.
    const bool first = scan == cursor;
    size_t p = scan;  // the marker itself lies at p, so reading starts before it
    while (p > 0 && s[p - 1] == ' ') --p;
    std::string taken;  // right to left
    int depth = 0;
    auto skip_back = [&]() {
      while (p > 0 && s[p - 1] == ' ') --p;
    };
    while (p > 0) {
      const char c = s[p - 1];
      if (c == ' ') {
        if (depth > 0) {
          taken += c;
          --p;
          continue;
        }
        size_t q = p;
        while (q > 0 && s[q - 1] == ' ') --q;
        p = q;
        // An arithmetic operator before the blanks carries the token on (b + ? reads b+).
        if (q > 0 && arithmetic(s[q - 1])) continue;
        break;
      }
      if (c == '(') {
        if (depth == 0) {
          --p;
          break;
        }
        taken += c;
        --depth;
        --p;
        skip_back();
        continue;
      }
      if (c == ')') {
        taken += c;
        ++depth;
        --p;
        continue;
      }
      if (arithmetic(c)) {
        taken += c;
        --p;
        if (depth == 0) skip_back();
        else if (first) break;
        continue;
      }
      if (c == ',') {
        taken += c;
        --p;
        if (depth == 0 && first) break;
        skip_back();
        continue;
      }
      if (comparison(c)) {
        taken += c;
        --p;
        if (p > 0 && (s[p - 1] == '<' || s[p - 1] == '>')) {
          taken += s[p - 1];
          --p;
        }
        break;
      }
      taken += c;
      --p;
    }
    // The next read picks up where this one stopped, so successive calls walk backwards through
    // the statement.
    scan = p;
    std::reverse(taken.begin(), taken.end());
    if (taken.size() > TOKEN_MAX) taken.resize(TOKEN_MAX);
    return taken;
  }

  // An '(' just before the marker yields an empty token, and this skips past it: "IN (?" gives
  // "IN".
  token first_nonempty_token() {
    for (token t = prev_token(); t; t = prev_token())
      if (!t->empty()) return t;
    return std::nullopt;
  }

  // The token after the one just read, and one more when that one is NOT.
  token column_before() {
    token c = prev_token();
    // Skips the NOT of "col NOT LIKE ?" or "col NOT BETWEEN ?" so that the column is returned.
    if (c && string_starts_nocase(*c, "NOT")) c = prev_token();
    return c;
  }

  // The qualifier is the FROM text. It prefixes the item only when that text names a single table
  // and the item has no '.'. The prefix is the text's second word (the alias) when there is one,
  // otherwise the whole text. Example: "orders o" with "id" gives "o.id,", and "orders" gives
  // "orders.id,".
  void add_select_item(const token& item, const std::optional<std::string>& qualifier) {
    if (!item) return;
    if (qualifier && qualifier->find(',') == NPOS && item->find('.') == NPOS) {
      const char* alias = nth_word(qualifier->c_str(), 2);
      query += *alias ? alias : qualifier->c_str();
      query += '.';
    }
    query += *item;
    query += ',';
  }

  void add_table(std::string item) {
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (item.size() > TABLE_ITEM_MAX) item.resize(TABLE_ITEM_MAX);
    // Empty items are dropped.
    if (item.empty() || tables.size() + item.size() + 1 > TABLE_LIST_MAX) return;
    // The item counts as already listed when it is found as a keyword in the list, or when any
    // entry begins with it. Example: with "orders|" listed, "order" is not added.
    if (find_keyword(tables.c_str(), item.c_str(), true)) return;
    for (size_t at = 0; at < tables.size();) {
      if (tables.compare(at, item.size(), item) == 0) return;
      const size_t bar = tables.find('|', at);
      at = bar == NPOS ? tables.size() : bar + 1;
    }
    tables += item;
    tables += '|';
  }

  // The tables of s[from, to), split at commas.
  void collect_tables(size_t from, size_t to) {
    to = std::min(to, limit);
    if (from >= to) return;
    // Each piece between commas goes to add_table, which trims only trailing blanks, so "a, b"
    // gives "a" and " b".
    const std::string text = s.substr(from, to - from);
    for (size_t at = 0;;) {
      const size_t comma = text.find(',', at);
      add_table(text.substr(at, comma == NPOS ? NPOS : comma - at));
      if (comma == NPOS) break;
      at = comma + 1;
    }
  }

  // A text cut at a found end: the end moves back one character unless it stands on a blank.
  void collect_tables_to(size_t from, size_t end) {
    // Example: for "UPDATE t SET x = ?" the end is the 'S' of SET, moved back to the blank before
    // it, so only "t" is collected; with no end found, everything up to limit is collected.
    if (end != NPOS && end > from && s[end] != ' ') --end;
    collect_tables(from, end == NPOS ? limit : end);
  }

  // Gives each marker after from a select item chosen from the tokens before it; the loop stops at
  // the first marker that has no token before it.
  void describe_where_markers(size_t from, const std::optional<std::string>& qualifier) {
    const std::optional<std::string> none;
    cursor = NPOS;
    size_t resume = from;
    while (true) {
      const size_t m = next_marker(resume);
      if (m == NPOS) break;
      token t = first_nonempty_token();
      if (!t) break;
      if (string_starts_nocase(*t, "(") || string_starts_nocase(*t, "IN")) {
        // The token began with "(", so the word before it decides whether this is an IN list.
        if (!string_starts_nocase(*t, "IN")) t = prev_token();
        if (t && string_starts_nocase(*t, "IN")) {
          const token c = column_before();
          // Every marker of the list up to its ')' stands for the same column.
          size_t close = m;
          if (!find_char(view(), close, ')', 1)) close = limit;
          for (size_t k = m; k != NPOS; k = marker(k + 1, close)) add_select_item(c, qualifier);
          // Scanning goes on after the list's ')' (or stops at limit), so the list's later markers
          // are not described twice.
          cursor = NPOS;
          resume = close;
          if (close >= limit) break;
          continue;
        }
        add_select_item(std::string(DESCRIBE_NULLTYPE), none);
        continue;
      }
      if (string_starts_nocase(*t, "BETWEEN")) {
        const token c = column_before();
        add_select_item(c, qualifier);
        // "BETWEEN ? AND ?": the upper bound stands for the same column.
        const size_t and_word = word(m, 2);
        const size_t upper = word(m, 3);
        if (string_starts_nocase(std::string_view(s).substr(and_word, limit - std::min(and_word, limit)), "AND") && upper < limit &&
            s[upper] == '?') {
          add_select_item(c, qualifier);
          cursor = NPOS;
          resume = upper;
        }
        continue;
      }
      if (string_starts_nocase(*t, "AND")) {
        // For "col BETWEEN 1 AND ?", the reads are the lower bound, then BETWEEN, then the column.
        // An AND that does not close a BETWEEN adds no item.
        prev_token();  // the lower bound
        const token b = prev_token();
        if (b && string_starts_nocase(*b, "BETWEEN")) add_select_item(column_before(), qualifier);
        continue;
      }
      if (string_starts_nocase(*t, "LIKE")) {
        add_select_item(column_before(), qualifier);
        continue;
      }
      const char c0 = (*t)[0];
      if (std::isdigit(static_cast<unsigned char>(c0)) || arithmetic(c0)) {
        add_select_item(std::string(DESCRIBE_NUMBER), qualifier);
        continue;
      }
      if (comparison(c0)) {
        add_select_item(prev_token(), qualifier);
        continue;
      }
      add_select_item(std::string(DESCRIBE_NULLTYPE), none);
    }
    // Left cleared so that a later describe_where_markers starts from its own from.
    cursor = NPOS;
  }

  // A SELECT and each SELECT nested in it, part by part; markers of the select lists and FROM
  // parts get no items.
  void describe_select_markers(size_t from, bool qualified) {
    for (size_t part = from; part < limit;) {
      // part + 6 steps over the word SELECT; the cut below keeps this part's scans from reaching
      // the next nested SELECT.
      const size_t nested = keyword(part + 6, "SELECT");
      cut before_nested(*this, nested != NPOS ? nested - 1 : limit);
      if (marker(part + 6, limit) != NPOS) {
        const size_t from_word = keyword(part, "FROM");
        // A part with a marker but no FROM or no WHERE ends the walk, so later nested SELECTs are
        // not described either. Markers before WHERE, such as those in the select list, get no
        // item.
        if (from_word == NPOS) return;
        const size_t tables_at = skip_blanks(view(), from_word + 4, 1);
        const size_t where = keyword(tables_at, "WHERE");
        if (where == NPOS) return;
        size_t tables_end = where;
        while (tables_end > tables_at && s[tables_end - 1] == ' ') --tables_end;
        collect_tables(tables_at, tables_end);
        if (nested != NPOS || qualified)
          describe_where_markers(where, s.substr(tables_at, tables_end - tables_at));
        else
          describe_where_markers(where - 1, std::nullopt);
      }
      if (nested == NPOS) break;
      part = nested;
    }
  }

  void describe_update_delete(size_t from) {
    size_t pos = from;
    while (pos < limit) {
      const size_t select = keyword(pos, "SELECT");
      // Looks back from the SELECT for a '(' at or after pos; only a SELECT inside parentheses is
      // treated as a sub-select.
      size_t open = select;
      if (select == NPOS || select == 0 || !find_char(std::string_view(s).substr(0, select), --open, '(', 0) ||
          open < pos) {
        // No sub-select (a SELECT word outside parentheses, as in a quoted value, is plain text).
        describe_where_markers(pos, std::nullopt);
        return;
      }
      {
        // Markers before the sub-select's '(' are described without a qualifier. Example: "DELETE
        // FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?)" gives "a" here and "u.d" from
        // the sub-select.
        cut at_open(*this, open);
        describe_where_markers(pos, std::nullopt);
      }
      size_t close = open;
      // With no matching ')', the rest of the statement is taken as the sub-select.
      if (!match_paren(view(), close, 1)) {
        describe_select_markers(select, true);
        return;
      }
      if (close > select) {
        cut at_close(*this, close);
        describe_select_markers(select, true);
      }
      pos = skip_blanks(view(), close + 1, 1);
    }
  }

  void describe_insert_values() {
    // Without VALUES, an INSERT ... SELECT is described as a SELECT; without either, nothing is
    // added.
    const size_t values = keyword(0, "VALUES");
    if (values == NPOS) {
      if (keyword(0, "SELECT") != NPOS) describe_select_markers(0, false);
      return;
    }
    const size_t first_paren = s.find('(');
    std::vector<std::string> described;
    size_t list_pos = NPOS;  // the next name of the column list, NPOS once it ended
    if (first_paren == NPOS || first_paren > values) {
      // No column list: the table's own columns in order.
      const size_t at = word(0, 3);
      // The table is word 3 up to the next blank, as in "INSERT INTO t VALUES (...)"; the
      // back-end's describe then names the columns in table order.
      std::string table = s.substr(at, s.find(' ', at) == NPOS ? NPOS : s.find(' ', at) - at);
      SVDA* d = sv_describe(connection, table.data());
      if (!d) return;
      for (int32_t i = 0; i < d->count; ++i) described.emplace_back(d->var[i].name);
      svda_destroy(d);
    } else {
      list_pos = first_paren + 1;
    }
    const bool from_list = list_pos != NPOS;
    size_t p = values;
    if (!find_char(view(), p, '(', 1)) return;
    size_t n = 0;
    bool quoted = false, has_marker = false;
    int depth = 0;
    // Walks the first VALUES tuple. Quoted text and nested parentheses are stepped over, and a ','
    // or ')' at depth 0 ends a value. A value whose marker stands at depth 0 adds its column.
    // Example: "(a, b, c) VALUES (1, ?, f(?))" adds only "b", because the marker inside f( ) is at
    // depth 1.
    for (++p; p < limit; ++p) {
      const char c = s[p];
      if (quoted) {
        if (c == '\'') quoted = false;
      } else if (c == '\'') {
        quoted = true;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && depth > 0) {
        --depth;
      } else if (depth == 0 && (c == ',' || c == ')')) {
        std::string column;
        if (from_list) {
          if (list_pos != NPOS) column = next_list_item(view(), list_pos);
          // The column list has ended once next_list_item leaves its position anywhere but just
          // after a ','; later values then get no column.
          if (list_pos != NPOS && (list_pos == 0 || list_pos > limit || s[list_pos - 1] != ',')) list_pos = NPOS;
        } else if (n < described.size()) {
          column = described[n];
        }
        if (has_marker && !column.empty()) query += column + ",";
        ++n;
        has_marker = false;
        if (c == ')') break;
      } else if (c == '?' && depth == 0) {
        has_marker = true;
      }
    }
  }

  const char* build(const char* statement) {
    // A statement without a marker has nothing to describe.
    if (!find_param_marker(statement)) return nullptr;
    while (*statement == ' ') ++statement;
    s = statement;
    limit = s.size();
    query = "SELECT ";
    const sql_verb_code verb = sql_verb(statement);
    if (verb == SQL_VERB_INSERT || string_starts_nocase(s, "LOG ")) {
      const size_t at = word(0, 3);
      const size_t end = s.find_first_of(" (", at);
      add_table(s.substr(at, end == NPOS ? NPOS : end - at));
      describe_insert_values();
    } else if (verb == SQL_VERB_UPDATE) {
      const size_t at = word(0, 2);
      size_t end = NPOS;
      // SET counts only as a whole word: at the start or after a blank or parenthesis, and before
      // a blank or parenthesis or at the end. Without it, the table ends at the next blank.
      for (size_t k = at; (k = s.find_first_of("Ss", k)) != NPOS; ++k) {
        const bool before = k == 0 || s[k - 1] == ' ' || s[k - 1] == ')' || s[k - 1] == '(';
        const char after = k + 3 < s.size() ? s[k + 3] : ' ';
        if (before && string_starts_nocase(std::string_view(s).substr(k), "SET") && (after == ' ' || after == '(' || after == ')')) {
          end = k;
          break;
        }
      }
      if (end == NPOS) end = s.find(' ', at);
      collect_tables_to(at, end);
      describe_update_delete(0);
    } else if (verb == SQL_VERB_DELETE || (string_starts_nocase(s, "PURGE") && sv_layout_current().describes_purge)) {
      const size_t at = word(0, 3);
      collect_tables_to(at, keyword(at, "WHERE"));
      // A PURGE gets no sub-select handling: only its where markers are read.
      if (verb == SQL_VERB_DELETE) describe_update_delete(0);
      else describe_where_markers(0, std::nullopt);
    } else if (verb == SQL_VERB_SELECT) {
      describe_select_markers(0, false);
    }
    // Only "SELECT " is there, so no marker could be placed.
    if (query.size() <= 7) return nullptr;
    query.back() = ' ';
    if (!tables.empty()) tables.pop_back();
    std::replace(tables.begin(), tables.end(), '|', ',');
    query += "FROM ";
    query += tables;
    // 1=2 is never true, so the query returns no rows and serves only to describe its columns.
    query += " WHERE 1=2";
    // The text is copied into the describe slot because the builder and its query die when
    // build_describe_select returns.
    if (!textbuf_reset(TEXT_SLOT_DESCRIBE_QUERY, static_cast<uint32_t>(query.size() + 1))) return nullptr;
    return textbuf_append(TEXT_SLOT_DESCRIBE_QUERY, query.c_str());
  }
};

}  // namespace

const char* build_describe_select(SVSESS* connection, const char* statement) {
  if (!statement) return nullptr;
  // A refused allocation becomes the operation's memory failure and a null result, in place of the
  // exception leaving the function.
  try {
    builder b;
    b.connection = connection;
    return b.build(statement);
  } catch (const std::bad_alloc&) {
    sv_memory_refused();
    return nullptr;
  }
}

// Every column gets direction, even when query is null. Then the columns whose select item begins
// with the null-type or number placeholder lose their type class and length and are named "Var"
// plus their 1-based position; example: the third column becomes "Var3".
void name_describe_columns(const char* query, SVDA* results, int16_t direction) {
  if (!results) return;
  for (int32_t i = 0; i < results->count; ++i) results->var[i].direction = direction;
  if (!query) return;
  const std::string_view q(query);
  size_t pos = static_cast<size_t>(nth_word(query, 2) - query);
  for (int32_t i = 0; i < results->count; ++i) {
    std::string item;
    // The last column takes the rest of the query, FROM part and all, which is enough because only
    // the item's start is compared.
    if (i + 1 < results->count) {
      item = next_list_item(q, pos);
    } else {
      pos = skip_blanks(q, pos, 1);
      item = std::string(q.substr(std::min(pos, q.size())));
    }
    svda_var& v = results->var[i];
    const bool nulltype = string_starts_nocase(item, DESCRIBE_NULLTYPE);
    if (!nulltype && !string_starts_nocase(item, DESCRIBE_NUMBER)) continue;
    if (nulltype && v.width > NULLTYPE_WIDTH_MAX) v.width = NULLTYPE_WIDTH_MAX;
    v.sql_class = 0;
    v.sql_len = 0;
    char name[16];
    std::snprintf(name, sizeof name, "Var%d", static_cast<int>(i + 1));
    svda_set_name(results, v, name);
  }
}
