// The WHERE parser: a shunting-yard pass that turns a condition into a postfix list, NOT binding
// tighter than AND and AND tighter than OR, predicates in text order.
#include "backends/xbase/sql/sql_where.h"

#include "backends/xbase/engine/engine_errors.h"
#include "backends/xbase/sql/sql_reader.h"

namespace {

int stacked_precedence(int16_t op) {
  switch (op) {
    case SQL_NOT: return 3;
    case SQL_AND: return 2;
    case SQL_OR: return 1;
    default: return 0;  // `(` stays until its `)` comes
  }
}

int incoming_precedence(int16_t op) { return op == SQL_LPAREN ? 4 : stacked_precedence(op); }

where_node where_op_token(int16_t op) {
  where_node n;
  n.code = op;
  return n;
}

void where_push(where_list& out, where_list& stack, int16_t op) {
  while (!stack.empty() && stacked_precedence(stack.back().code) >= incoming_precedence(op)) {
    out.push_back(std::move(stack.back()));
    stack.pop_back();
  }
  stack.push_back(where_op_token(op));
}

where_node where_predicate(int16_t op, std::unique_ptr<sql_token> column, std::unique_ptr<sql_token> value) {
  where_node n;
  n.code = op;
  n.column = std::move(column);
  n.value = std::move(value);
  return n;
}

std::unique_ptr<sql_token> null_value() {
  auto v = std::make_unique<sql_token>();
  v->code = SQL_NULL;
  v->cls = SQLC_LITERAL;
  return v;
}

// Reads what follows a column name: one predicate, or the two halves of a BETWEEN with their AND.
// Returns the number of `?` markers read, or -1 with the code set.
int read_predicate(sql_cursor& cur, std::unique_ptr<sql_token> column, where_list& out) {
  sql_token* t = sql_read_token(cur);
  if (!t) {
    sv_last_error = SQLERR_EXPRELOP;
    return -1;
  }
  if (t->code >= SQL_LT && t->code <= SQL_GE) {
    const int16_t op = t->code;
    std::unique_ptr<sql_token> value = sql_read_value(cur);
    if (!value) return -1;
    const int markers = value->code == SQL_PARAM ? 1 : 0;
    out.push_back(where_predicate(op, std::move(column), std::move(value)));
    return markers;
  }
  if (t->code == SQL_IS) {
    t = sql_read_token(cur);
    int16_t op = SQL_IS;
    if (t && t->code == SQL_NOT) {
      op = SQL_IS_NOT;
      t = sql_read_token(cur);
    }
    if (!t || t->code != SQL_NULL) {
      sv_last_error = SQLERR_EXPNULL;
      return -1;
    }
    out.push_back(where_predicate(op, std::move(column), null_value()));
    return 0;
  }
  if (t->code == SQL_BETWEEN) {
    std::unique_ptr<sql_token> low = sql_read_value(cur);
    if (!low) return -1;
    if (!sql_expect_token(cur, SQL_AND)) return -1;
    std::unique_ptr<sql_token> high = sql_read_value(cur);
    if (!high) return -1;
    const int markers = (low->code == SQL_PARAM) + (high->code == SQL_PARAM);
    std::unique_ptr<sql_token> column2 = sql_token_copy(column.get());
    out.push_back(where_predicate(SQL_GE, std::move(column), std::move(low)));
    out.push_back(where_predicate(SQL_LE, std::move(column2), std::move(high)));
    // The range's AND goes straight to the output: the two halves form one operand, so a NOT
    // written before the BETWEEN negates the whole range.
    out.push_back(where_op_token(SQL_AND));
    return markers;
  }
  sv_last_error = t->cls == SQLC_UNSUPPORTED ? SQLERR_UNSUPP : SQLERR_EXPRELOP;
  return -1;
}

}  // namespace

int parse_where(sql_cursor& cur, where_list& list, where_mode mode) {
  list.clear();
  where_list stack;
  int markers = 0;
  int16_t previous = 0;  // the last item handled: an operator, `(`, `)`, or SQL_IDENT for a predicate
  bool stopped_early = false;
  auto refuse = [&](int32_t code) {
    sv_last_error = code;
    list.clear();
    return -1;
  };
  while (const sql_token* t = sql_peek_token(cur)) {
    const int16_t code = t->code;
    if (code == SQL_LPAREN) {
      if (previous == SQL_RPAREN) return refuse(SQLERR_EXPBOOLOP);
      sql_read_token(cur);
      where_push(list, stack, SQL_LPAREN);
      previous = SQL_LPAREN;
    } else if (code == SQL_RPAREN) {
      if (previous == SQL_LPAREN) return refuse(SQLERR_SYNTAX);
      bool matched = false;
      while (!stack.empty()) {
        where_node top = std::move(stack.back());
        stack.pop_back();
        if (top.code == SQL_LPAREN) {
          matched = true;
          break;
        }
        list.push_back(std::move(top));
      }
      if (!matched) return refuse(SQLERR_EXPBOOLOP);
      sql_read_token(cur);
      previous = SQL_RPAREN;
    } else if (code == SQL_AND || code == SQL_OR || code == SQL_NOT) {
      // A binary operator right after another or after NOT, or NOT after NOT, lacks its operand.
      const bool after_binary = previous == SQL_AND || previous == SQL_OR;
      if ((code != SQL_NOT && after_binary) || previous == SQL_NOT) return refuse(SQLERR_EXPCOLNAME);
      sql_read_token(cur);
      where_push(list, stack, code);
      previous = code;
    } else if (code == SQL_IDENT) {
      if (previous == SQL_IDENT) return refuse(SQLERR_EXPBOOLOP);
      std::unique_ptr<sql_token> column = sql_read_token_new(cur);
      const int n = read_predicate(cur, std::move(column), list);
      if (n < 0) {
        list.clear();
        return -1;
      }
      markers += n;
      previous = SQL_IDENT;
    } else if (t->cls == SQLC_UNSUPPORTED) {
      return refuse(SQLERR_UNSUPP);
    } else if (mode == where_mode::select) {
      stopped_early = true;
      break;
    } else {
      return refuse(SQLERR_GARBAGE);
    }
  }
  if (!stopped_early) {
    if (previous == SQL_LPAREN) return refuse(SQLERR_EXPCLSPAREN);
    if (previous == SQL_NOT || previous == SQL_OR || previous == SQL_AND)
      return refuse(SQLERR_EXPCOLNAME);
  }
  while (!stack.empty()) {
    // A `(` still stacked at the end was never closed.
    if (stack.back().code == SQL_LPAREN) return refuse(SQLERR_EXPCLSPAREN);
    list.push_back(std::move(stack.back()));
    stack.pop_back();
  }
  if (list.empty()) return refuse(SQLERR_EXPSEARCH);
  return markers;
}
