// The WHERE evaluator: a walk of the postfix list over a stack of at most 100 values.
#include "backends/xbase/sql/sql_eval.h"

#include <array>

#include "backends/xbase/engine/engine_errors.h"
#include "core/backend/svda.h"

int pred_lt(const column_row& c, const sql_value& v) { return field_compare(c, v) == 1; }
int pred_le(const column_row& c, const sql_value& v) { return field_compare(c, v) >= 0; }
int pred_ne(const column_row& c, const sql_value& v) { return field_compare(c, v); }
int pred_eq(const column_row& c, const sql_value& v) { return field_compare(c, v) == 0; }
int pred_gt(const column_row& c, const sql_value& v) { return field_compare(c, v) == -1; }
int pred_ge(const column_row& c, const sql_value& v) { return field_compare(c, v) <= 0; }
int pred_is_null(const column_row& c, const sql_value& v) { return field_compare(c, v) == 0; }
int pred_is_not_null(const column_row& c, const sql_value& v) { return field_compare(c, v); }

namespace {

// The first failure of an evaluation is the one reported: a stack overflow leaves the operators
// after it short of values, which must not hide it.
void eval_error(int32_t code) {
  if (sv_last_error == 0) sv_last_error = code;
}

using predicate_test = int (*)(const column_row&, const sql_value&);

predicate_test test_of(int16_t op) {
  switch (op) {
    case SQL_LT: return pred_lt;
    case SQL_LE: return pred_le;
    case SQL_NE: return pred_ne;
    case SQL_EQ: return pred_eq;
    case SQL_GT: return pred_gt;
    case SQL_GE: return pred_ge;
    case SQL_IS: return pred_is_null;
    default: return pred_is_not_null;
  }
}

class where_stack {
 public:
  void push(int v) {
    if (top_ == values_.size()) {
      eval_error(XB_ERR_EXPR2BIG);
      return;
    }
    values_[top_++] = v;
  }
  // A pop from the empty stack is an evaluation error and gives the last value popped.
  int pop() {
    if (top_ == 0) {
      eval_error(XB_ERR_EVAL);
      return last_;
    }
    last_ = values_[--top_];
    return last_;
  }
  std::size_t size() const { return top_; }

 private:
  std::array<int, 100> values_{};
  std::size_t top_ = 0;
  int last_ = 0;
};

}  // namespace

int eval_where(const where_list& list, const std::vector<column_row>& columns, const SVDA* params,
               int32_t param_row) {
  if (list.empty()) return 1;
  where_stack stack;
  for (const where_node& node : list) {
    if (node.code == SQL_NOT) {
      stack.push(stack.pop() == 0 ? 1 : 0);
    } else if (node.code == SQL_OR || node.code == SQL_AND) {
      const int b = stack.pop();
      const int a = stack.pop();
      stack.push(node.code == SQL_OR ? (a || b) : (a && b));
    } else if (node.is_predicate()) {
      const int column = node.column->param;
      if (column < 0 || static_cast<std::size_t>(column) >= columns.size()) {
        eval_error(XB_ERR_WHERECOL);  // a column the table lacks: prepare refuses it before this
        stack.push(0);
        continue;
      }
      sql_value value;
      if (node.value->code == SQL_PARAM) {
        const int entry = node.value->param;
        if (!params || entry < 0 || entry >= params->count) {
          eval_error(XB_ERR_EVAL);
          stack.push(0);
          continue;
        }
        value = value_of_param(*params, params->var[entry], param_row);
      } else if (node.code == SQL_IS || node.code == SQL_IS_NOT) {
        value = value_null();
      } else {
        value = value_of_literal(*node.value);
      }
      stack.push(test_of(node.code)(columns[static_cast<std::size_t>(column)], value));
    }
    // A `(` left over from an unclosed group stands for nothing.
  }
  if (stack.size() != 1) {
    while (stack.size() > 0) stack.pop();
    eval_error(XB_ERR_EVAL);
    return -1;
  }
  return stack.pop();
}
