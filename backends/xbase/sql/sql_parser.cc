// The statement parsers of the dBASE engine's SQL dialect: the two entries that choose a
// statement by its first words, and one body parser per statement family.
#include "backends/xbase/sql/sql_parser.h"

#include <charconv>
#include <new>

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/sql/sql_messages.h"
#include "backends/xbase/sql/sql_reader.h"
#include "core/backend/zalloc.h"

namespace {

// The largest number of entries a descriptor can count.
constexpr std::size_t max_entries = 32767;

// The parse in hand: the text being read and the statement being built.
struct parse_state {
  // Marks where the next token is read. Copies of this cursor share the text, so a ';' cut or a
  // quote rewrite made through one is seen by all.
  sql_cursor cur;
  // The statement being built, moved out whole on success.
  sql_statement st;
  // Entries collected in order: the SELECT column list, SET and VALUES markers, CREATE columns or
  // index columns, and then the WHERE markers appended after them. They become the statement's
  // params, or its select list for SELECT.
  std::vector<sql_entry> work;

  // Each entry takes the column name that sql_column_name makes from the written name. The cap
  // keeps the count within 32767.
  bool add_entry(std::string_view written) {
    if (work.size() >= max_entries) return xb_fail(XB_ERR_MEMORY, false);
    sql_entry e;
    e.name = sql_column_name(written);
    work.push_back(std::move(e));
    return true;
  }
};

// A nullptr token, meaning the end of the text, never matches any code.
bool at(const sql_token* t, int16_t code) { return t && t->code == code; }

// A failure of the name reader with -1524 at a table or index name is reported with the code of
// that place; a reserved word there keeps -1530.
std::unique_ptr<sql_token> read_name_at(sql_cursor& cur, int32_t place_code) {
  std::unique_ptr<sql_token> name = sql_read_name(cur);
  if (!name && sv_last_error == SQLERR_EXPCOLNAME) sv_last_error = place_code;
  return name;
}

bool read_table_name(parse_state& p) {
  std::unique_ptr<sql_token> name = read_name_at(p.cur, SQLERR_EXPTBLNAME);
  if (!name) return false;
  // Cut, a longer name would stand for whichever table has its first characters.
  if (name->text.size() > sql_table_name_max) return xb_fail(SQLERR_EXPTBLNAME, false);
  p.st.table = name->text;
  return true;
}

// The index name becomes the first literal, because it is read before CREATE INDEX or DROP INDEX
// adds any other literal.
bool read_index_name(parse_state& p) {
  std::unique_ptr<sql_token> name = read_name_at(p.cur, SQLERR_EXPIDXNAME);
  if (!name) return false;
  p.st.literals.push_back(std::move(name));
  return true;
}

// Any further token is refused. A ';' ends the text, so "DROP TABLE T;" passes.
bool expect_end(sql_cursor& cur) {
  if (sql_read_token(cur)) return xb_fail(SQLERR_GARBAGE, false);
  return true;
}

// The WHERE condition after WHERE: its markers become parameter entries numbered after the
// entries already collected.
bool read_where(parse_state& p, where_mode mode) {
  // For example, UPDATE T SET A = ?, B = 1 WHERE C = ? AND D > ? has one entry (A) when WHERE
  // starts. parse_where counts 2 markers, work grows to 3, and entries 1 and 2 are named C and D
  // and tied to the two predicates.
  const int markers = parse_where(p.cur, p.st.where, mode);
  if (markers < 0) return false;
  const std::size_t first = p.work.size();
  // The count is checked before the resize, so the entries stay within 32767.
  if (first + static_cast<std::size_t>(markers) > max_entries) return xb_fail(XB_ERR_MEMORY, false);
  p.work.resize(first + static_cast<std::size_t>(markers));
  sql_number_where_params(p.work, p.st.where, first);
  return true;
}

// Each name may be followed by ASC or DESC words, each kept as a token of its own after the name.
// The list ends at the end of the text, and any other word but a comma fails.
bool sql_parse_order_by(parse_state& p) {
  for (;;) {
    std::unique_ptr<sql_token> name = sql_read_name(p.cur);
    if (!name) return false;
    p.st.order_by.push_back(std::move(name));
    sql_token* t = sql_read_token(p.cur);
    while (at(t, SQL_ASC) || at(t, SQL_DESC)) {
      p.st.order_by.push_back(sql_token_copy(t));
      t = sql_read_token(p.cur);
    }
    if (!t) return true;
    if (t->code != SQL_COMMA) return xb_fail(SQLERR_EXPCOMMA, false);
  }
}

bool sql_parse_select(parse_state& p) {
  // SELECT * fills no select list.
  if (at(sql_peek_token(p.cur), SQL_STAR)) {
    sql_read_token(p.cur);
    if (!sql_expect_token(p.cur, SQL_FROM)) return false;
  } else {
    for (;;) {
      std::unique_ptr<sql_token> name = sql_read_name(p.cur);
      if (!name) {
        // A name slot without a name ends a list that has names: "A, FROM" is accepted.
        if (p.work.empty()) return false;
        // The token the name reader stopped on is still in the shared record.
        if (!at(&sql_current_token(), SQL_FROM)) return xb_fail(SQLERR_EXPFROM, false);
        break;
      }
      if (!p.add_entry(name->text)) return false;
      const sql_token* t = sql_read_token(p.cur);
      if (!t) return xb_fail(SQLERR_EXPCOMMA, false);
      if (t->code == SQL_FROM) break;
      if (t->code != SQL_COMMA) return xb_fail(SQLERR_EXPFROM, false);
    }
    // Moving out leaves work in an unspecified state. clear makes it empty, so the WHERE markers
    // are numbered from 0.
    p.st.select = std::move(p.work);
    p.work.clear();
  }
  // The accepted "A, FROM" form leaves the failed name read's code in sv_last_error. Clearing it
  // here keeps a statement that parses from carrying that code out.
  sv_last_error = 0;
  if (!read_table_name(p)) return false;
  const sql_token* t = sql_read_token(p.cur);
  // WHERE comes before ORDER BY, and each is optional; ORDER straight after the table name is also
  // taken.
  if (at(t, SQL_WHERE)) {
    if (!read_where(p, where_mode::select)) return false;
    t = sql_read_token(p.cur);
    if (t && t->code != SQL_ORDER) return xb_fail(SQLERR_EXPORDER, false);
  } else if (t && t->code != SQL_ORDER) {
    return xb_fail(SQLERR_EXPWHERE, false);
  }
  if (!t) return true;
  if (!sql_expect_token(p.cur, SQL_BY)) return false;
  return sql_parse_order_by(p);
}

// Each SET pair joins a column to a value. A `?` adds an entry named after the column and is
// counted in set_count, so the SET markers are entries 0 to set_count-1 and the WHERE markers
// follow. A literal carries its column's name among the literals.
bool sql_parse_update(parse_state& p) {
  if (!read_table_name(p)) return false;
  if (!sql_expect_token(p.cur, SQL_SET)) return false;
  for (;;) {
    std::unique_ptr<sql_token> column = sql_read_name(p.cur);
    if (!column) return false;
    if (!sql_expect_token(p.cur, SQL_EQ)) return false;
    std::unique_ptr<sql_token> value = sql_read_value(p.cur);
    if (!value) return false;
    if (value->code == SQL_PARAM) {
      if (!p.add_entry(column->text)) return false;
      ++p.st.set_count;
    } else {
      sql_literal_attach_column(*value, sql_column_name(column->text));
      p.st.literals.push_back(std::move(value));
    }
    const sql_token* t = sql_read_token(p.cur);
    if (!t) return true;
    // WHERE ends the SET list.
    if (t->code == SQL_WHERE) return read_where(p, where_mode::other);
    if (t->code != SQL_COMMA) return xb_fail(SQLERR_EXPWHERE, false);
  }
}

// One value of a VALUES list: a `?` takes the next parameter entry, a literal goes to the
// literals carrying its column's name.
bool take_value(parse_state& p, std::unique_ptr<sql_token> value, std::string_view column,
                int16_t position) {
  if (value->code == SQL_PARAM) {
    if (!p.add_entry(column)) return false;
    p.work.back().position = position;
    return true;
  }
  sql_literal_attach_column(*value, sql_column_name(column));
  p.st.literals.push_back(std::move(value));
  return true;
}

// Two cursors walk the statement at once: p.cur through the column list and values through the
// VALUES list, so the n-th column is paired with the n-th value. For example, INSERT INTO T (A, B)
// VALUES (?, 5) gives an entry A with position -1 and the literal 5 carrying B.
bool parse_insert_columns(parse_state& p) {
  // The value list starts after the first `)` of the text and VALUES.
  sql_cursor values = p.cur;
  const sql_token* t = sql_read_token(values);
  while (t && t->code != SQL_RPAREN) t = sql_read_token(values);
  if (!t) return xb_fail(SQLERR_EXPCLSPAREN, false);
  if (!sql_expect_token(values, SQL_VALUES)) return false;
  if (!sql_expect_token(values, SQL_LPAREN)) return false;
  for (;;) {
    std::unique_ptr<sql_token> column = sql_read_name(p.cur);
    if (!column) return false;
    std::unique_ptr<sql_token> value = sql_read_value(values);
    if (!value) return false;
    if (!take_value(p, std::move(value), column->text, -1)) return false;
    const sql_token* ct = sql_read_token(p.cur);
    if (at(ct, SQL_COMMA)) {
      const sql_token* vt = sql_read_token(values);
      if (at(vt, SQL_COMMA)) continue;
      if (at(vt, SQL_RPAREN)) break;  // the remaining columns get no value
      return xb_fail(SQLERR_EXPCOMMA, false);
    }
    // A closed column list needs the value list closed at the same place, so more values than
    // columns fail here.
    if (at(ct, SQL_RPAREN)) {
      if (!at(sql_read_token(values), SQL_RPAREN)) return xb_fail(SQLERR_EXPCLSPAREN, false);
      break;
    }
    return xb_fail(SQLERR_EXPCLSPAREN, false);
  }
  // The end is checked on the values cursor, which stands past the whole statement; p.cur stops at
  // the column list's ')'.
  return expect_end(values);
}

// Without a column list, values are placed by position: a literal keeps its position in param, and
// a `?` keeps it in its entry's position. All literals must come before the first `?`: VALUES (1,
// ?, ?) is taken, while VALUES (?, 1) fails with the syntax code.
bool parse_insert_values(parse_state& p) {
  if (!sql_expect_token(p.cur, SQL_LPAREN)) return false;
  bool marker_seen = false;
  for (int16_t position = 0;; ++position) {
    std::unique_ptr<sql_token> value = sql_read_value(p.cur);
    if (!value) return false;
    if (value->code == SQL_PARAM) {
      marker_seen = true;
    } else {
      if (marker_seen) return xb_fail(SQLERR_SYNTAX, false);
      value->param = position;
    }
    if (!take_value(p, std::move(value), "", position)) return false;
    const sql_token* t = sql_read_token(p.cur);
    if (at(t, SQL_RPAREN)) break;
    if (!at(t, SQL_COMMA)) return xb_fail(SQLERR_EXPCOMMA, false);
    // Stops before position would pass INT16_MAX at the next increment.
    if (position == INT16_MAX - 1) return xb_fail(XB_ERR_MEMORY, false);
  }
  return expect_end(p.cur);
}

// A '(' after the table name starts the column-list form; VALUES starts the positional form.
bool sql_parse_insert(parse_state& p) {
  if (!read_table_name(p)) return false;
  const sql_token* t = sql_read_token(p.cur);
  if (at(t, SQL_LPAREN)) return parse_insert_columns(p);
  if (at(t, SQL_VALUES)) return parse_insert_values(p);
  return xb_fail(SQLERR_EXPOPNPAREN, false);
}

// A DELETE or PURGE body is a table name with an optional WHERE.
bool sql_parse_delete(parse_state& p) {
  if (!read_table_name(p)) return false;
  const sql_token* t = sql_read_token(p.cur);
  if (!t) return true;
  if (t->code == SQL_WHERE) return read_where(p, where_mode::other);
  return xb_fail(SQLERR_EXPWHERE, false);
}

// A size, precision or scale: digits only, and small enough for a descriptor's length.
bool read_size(sql_cursor& cur, int16_t& out) {
  // from_chars must use up the whole token: 10 is taken, while 1e3 stops after the 1 and is
  // refused.
  const sql_token* t = sql_expect_size(cur);
  if (!t) return false;
  int value = 0;
  const char* end = t->text.data() + t->text.size();
  auto [ptr, ec] = std::from_chars(t->text.data(), end, value);
  if (ec != std::errc() || ptr != end || value > INT16_MAX) return xb_fail(SQLERR_EXPNUMBER, false);
  out = static_cast<int16_t>(value);
  return true;
}

// A comma right after the type word ends the definition: CHAR, and DEC without their sizes.
bool comma_follows(parse_state& p) {
  // Only the character right at the cursor is checked, without skipping spaces, so the comma must
  // touch the type word, as in NAME CHAR,.
  const std::string& s = *p.cur.text;
  if (p.cur.pos < s.size() && s[p.cur.pos] == ',') {
    sql_read_token(p.cur);
    return true;
  }
  return false;
}

// Reads a name and a type word into a new entry. Only CHAR and DECIMAL take sizes, as (length) or,
// for DECIMAL, (length, scale); for example, PRICE DEC(8,2) gives length 8 and scale 2.
// comma_taken reports that the comma after a sizeless CHAR or DEC was already read.
bool read_column_definition(parse_state& p, bool& comma_taken) {
  std::unique_ptr<sql_token> name = sql_read_name(p.cur);
  if (!name) return false;
  const sql_token* type = sql_expect_type(p.cur);
  if (!type) return false;
  const int16_t code = type->code;
  if (!p.add_entry(name->text)) return false;
  // The reference stays valid because nothing below adds to work.
  sql_entry& e = p.work.back();
  e.type_code = code;
  comma_taken = false;
  if (code != SQL_CHAR && code != SQL_DECIMAL) return true;
  if (comma_follows(p)) {
    comma_taken = true;
    return true;
  }
  if (!sql_expect_token(p.cur, SQL_LPAREN)) return false;
  if (!read_size(p.cur, e.length)) return false;
  if (code == SQL_DECIMAL) {
    const sql_token* t = sql_read_token(p.cur);
    if (at(t, SQL_RPAREN)) return true;
    if (!at(t, SQL_COMMA)) return xb_fail(SQLERR_EXPCOMMA, false);
    if (!read_size(p.cur, e.scale)) return false;
  }
  return sql_expect_token(p.cur, SQL_RPAREN) != nullptr;
}

// Each definition is followed by ',' or the closing ')', unless its comma was already taken.
bool sql_parse_create_table(parse_state& p) {
  if (!read_table_name(p)) return false;
  if (!sql_expect_token(p.cur, SQL_LPAREN)) return false;
  for (;;) {
    bool comma_taken = false;
    if (!read_column_definition(p, comma_taken)) return false;
    if (comma_taken) continue;
    const sql_token* t = sql_read_token(p.cur);
    if (at(t, SQL_RPAREN)) break;
    if (!at(t, SQL_COMMA)) return xb_fail(SQLERR_EXPCLSPAREN, false);
  }
  return expect_end(p.cur);
}

bool sql_parse_drop_table(parse_state& p) { return read_table_name(p) && expect_end(p.cur); }

// Reads the index name, ON, the table name, and then a column list whose names become entries.
bool sql_parse_create_index(parse_state& p) {
  if (!read_index_name(p)) return false;
  if (!sql_expect_token(p.cur, SQL_ON)) return false;
  if (!read_table_name(p)) return false;
  if (!sql_expect_token(p.cur, SQL_LPAREN)) return false;
  for (;;) {
    std::unique_ptr<sql_token> column = sql_read_name(p.cur);
    if (!column) return false;
    if (!p.add_entry(column->text)) return false;
    const sql_token* t = sql_read_token(p.cur);
    if (at(t, SQL_RPAREN)) break;
    if (!at(t, SQL_COMMA)) return xb_fail(SQLERR_EXPCLSPAREN, false);
  }
  return expect_end(p.cur);
}

bool sql_parse_drop_index(parse_state& p) { return read_index_name(p) && expect_end(p.cur); }

bool parse_pack(parse_state& p) {
  // Nothing after the table name is read.
  if (!sql_expect_token(p.cur, SQL_TABLE)) return false;
  return read_table_name(p);
}

using body_parser = bool (*)(parse_state&);

// The body parser and kind chosen by the words after CREATE or DROP.
bool choose_create(parse_state& p, body_parser& body, int32_t& kind) {
  // UNIQUE must be followed by INDEX; both forms lead to the same body under different kinds.
  const sql_token* t = sql_read_token(p.cur);
  if (at(t, SQL_INDEX)) {
    body = sql_parse_create_index;
    kind = SQLK_CREATE_INDEX;
  } else if (at(t, SQL_UNIQUE)) {
    if (!at(sql_read_token(p.cur), SQL_INDEX)) return xb_fail(SQLERR_EXPINDEX, false);
    body = sql_parse_create_index;
    kind = SQLK_CREATE_UNIQUE_INDEX;
  } else if (at(t, SQL_TABLE)) {
    body = sql_parse_create_table;
    kind = SQLK_CREATE_TABLE;
  } else {
    return xb_fail(SQLERR_SYNTAX, false);
  }
  return true;
}

bool choose_drop(parse_state& p, body_parser& body, int32_t& kind) {
  const sql_token* t = sql_read_token(p.cur);
  if (at(t, SQL_INDEX)) {
    body = sql_parse_drop_index;
    kind = SQLK_DROP_INDEX;
  } else if (at(t, SQL_TABLE)) {
    body = sql_parse_drop_table;
    kind = SQLK_DROP_TABLE;
  } else {
    return xb_fail(SQLERR_SYNTAX, false);
  }
  return true;
}

bool choose_statement(parse_state& p, body_parser& body, int32_t& kind) {
  const sql_token* first = sql_first_token(p.cur);
  // No first token gives code 0, which the default case refuses.
  const int16_t code = first ? first->code : 0;
  switch (code) {
    case SQL_CREATE: return choose_create(p, body, kind);
    case SQL_DROP: return choose_drop(p, body, kind);
    case SQL_SELECT: body = sql_parse_select; kind = SQLK_SELECT; return true;
    case SQL_UPDATE: body = sql_parse_update; kind = SQLK_UPDATE; return true;
    // INTO and FROM are checked here, before the body, which starts at the table name.
    case SQL_INSERT:
      body = sql_parse_insert;
      kind = SQLK_INSERT;
      return sql_expect_token(p.cur, SQL_INTO) != nullptr;
    case SQL_DELETE:
      body = sql_parse_delete;
      kind = SQLK_DELETE;
      return sql_expect_token(p.cur, SQL_FROM) != nullptr;
    default:
      // A reserved word in 400..499, such as ALTER, is reported as unsupported rather than as bad
      // syntax.
      return xb_fail(first && first->cls == SQLC_UNSUPPORTED ? SQLERR_UNSUPP : SQLERR_SYNTAX, false);
  }
}

bool choose_extension(parse_state& p, body_parser& body, int32_t& kind) {
  const sql_token* first = sql_first_token(p.cur);
  // The read has already upper-cased the first word, so log and Log match too. LOG and PURGE reuse
  // the INSERT and DELETE bodies under their own kinds.
  const std::string word = first ? first->text : std::string();
  if (word == "LOG") {
    body = sql_parse_insert;
    kind = SQLK_LOG_INTO;
    return sql_expect_token(p.cur, SQL_INTO) != nullptr;
  }
  if (word == "PURGE") {
    body = sql_parse_delete;
    kind = SQLK_PURGE;
    return sql_expect_token(p.cur, SQL_FROM) != nullptr;
  }
  if (word == "PACK") {
    body = parse_pack;
    kind = SQLK_PACK_TABLE;
    return true;
  }
  return xb_fail(SQLERR_SYNTAX, false);
}

using chooser = bool (*)(parse_state&, body_parser&, int32_t&);

// Runs the chosen body parser; on failure formats the message at the token the parse stopped on
// and leaves nothing of the statement.
std::unique_ptr<sql_statement> run(std::string& text, chooser choose) {
  // An allocation failure anywhere in the parse is caught here and reported with no token.
  try {
    auto p = std::make_unique<parse_state>();
    p->cur = sql_cursor{&text, 0};
    // Cleared so that any code seen at the end belongs to this parse.
    sv_last_error = 0;
    body_parser body = nullptr;
    int32_t kind = 0;
    if (choose(*p, body, kind) && body(*p)) {
      auto st = std::make_unique<sql_statement>(std::move(p->st));
      st->kind = kind;
      // A statement with no entries keeps its params as the statement's default.
      if (!p->work.empty()) st->params = std::move(p->work);
      return st;
    }
    // The shared record holds the last token cut or peeked. An empty text means the parse ran off
    // the end, and the error is reported at end of line.
    const sql_token& stop = sql_current_token();
    sql_token_error(stop.text.empty() ? nullptr : &stop);
    return nullptr;
  } catch (const std::bad_alloc&) {
    sv_memory_refused();
    sql_token_error(nullptr);
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<sql_statement> parse_statement(std::string& text) {
  return run(text, choose_statement);
}

std::unique_ptr<sql_statement> parse_extension(std::string& text) {
  return run(text, choose_extension);
}

// The first token is only peeked, on a local cursor, and the chosen entry reads the text again
// from the start. A text with no token (empty, only spaces, or starting with ';') fails with the
// syntax code at end of line. An identifier first means an extension word such as PACK, which the
// reserved table does not hold.
std::unique_ptr<sql_statement> sql_parse(std::string& text) {
  sql_cursor cur{&text, 0};
  const sql_token* first = sql_peek_token(cur);
  if (!first) {
    sv_last_error = SQLERR_SYNTAX;
    sql_token_error(nullptr);
    return nullptr;
  }
  return first->code == SQL_IDENT ? parse_extension(text) : parse_statement(text);
}

// Pairs the entries from first onward with the WHERE predicates whose value is a `?`, in list
// order. Each entry takes the name of its predicate's column, and the predicate's value records
// the entry's index. It stops when the predicates run out, leaving any later entries as they were.
void sql_number_where_params(std::vector<sql_entry>& params, where_list& where, std::size_t first) {
  std::size_t node = 0;
  for (std::size_t i = first; i < params.size(); ++i) {
    while (node < where.size() &&
           !(where[node].is_predicate() && where[node].value && where[node].value->code == SQL_PARAM))
      ++node;
    if (node == where.size()) return;
    params[i].name = sql_column_name(where[node].column->text);
    where[node].value->param = static_cast<int16_t>(i);
    ++node;
  }
}
