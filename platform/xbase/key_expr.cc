// Key expressions: field names, DTOS(), STR(,,) and IIF(,'1','0') joined by "+", parsed once against a
// data file's fields and evaluated on its record buffer.
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/xbase/xbase_data.h"

// One node of a parsed key. `kind` decides which members count: `field` for kField, `literal` for
// kLiteral, `args` for functions and kConcat, and `str_width`/`str_decimals` only for kStr. Those
// two keep 10 and 0 when STR is given fewer numbers. `type` and `width` describe the node's result
// and are set while parsing.
struct ExprNode {
  enum Kind { kField, kLiteral, kDtos, kStr, kIif, kConcat } kind = kLiteral;
  char type = 'C';
  int width = 0;
  const XbaseField* field = nullptr;
  std::string literal;
  int str_width = 10, str_decimals = 0;
  std::vector<std::unique_ptr<ExprNode>> args;
};

// `root` owns the whole node tree. Field nodes hold pointers into `data->fields`, so they stay
// valid only while that vector is not reallocated.
struct XbaseExpr {
  XbaseData* data = nullptr;
  std::unique_ptr<ExprNode> root;
};

namespace {

// kUnterminated marks a quote with no closing quote. kBad carries the one unrecognised character
// in `text`.
struct Token {
  enum Kind { kEnd, kName, kNumber, kString, kOpen, kClose, kComma, kPlus, kBad, kUnterminated } kind = kEnd;
  std::string text;
};

// Recursive descent parser. The constructor reads the first token, so `tok_` always holds the
// current lookahead. Each rule returns with `tok_` on the first token it did not consume, and
// returns null on failure.
class Parser {
 public:
  Parser(XbaseData* d, std::string_view src) : d_(d), src_(src) { next(); }

  std::unique_ptr<ExprNode> parse() {
    auto node = concat();
    // A token left after a complete expression is an error. A stray ")" reports E4RIGHT_MISSING,
    // anything else E4UNREC_OPERATOR.
    if (node && tok_.kind != Token::kEnd) return fail(tok_.kind == Token::kClose ? E4RIGHT_MISSING : E4UNREC_OPERATOR);
    return node;
  }

 private:
  XbaseData* d_;
  std::string_view src_;
  std::size_t at_ = 0;
  Token tok_;

  // Reports only while nothing is latched, so the first error stands. An inner failure returns
  // null up the chain without reporting again.
  std::unique_ptr<ExprNode> fail(int code) {
    if (!xbase_latched()) xbase_error(d_->settings, code, {src_});
    return nullptr;
  }

  // Names are upper-cased here, and `term` then compares with `==`. A field therefore matches only
  // if its stored name is in upper case.
  void next() {
    while (at_ < src_.size() && src_[at_] == ' ') ++at_;
    tok_ = Token{};
    if (at_ >= src_.size()) return;
    char c = src_[at_];
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t b = at_;
      while (at_ < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[at_])) || src_[at_] == '_')) ++at_;
      tok_ = {Token::kName, std::string(src_.substr(b, at_ - b))};
      for (char& ch : tok_.text) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      std::size_t b = at_;
      while (at_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[at_]))) ++at_;
      tok_ = {Token::kNumber, std::string(src_.substr(b, at_ - b))};
    } else if (c == '\'' || c == '"') {
      // Either quote character opens a string, and only the same character closes it; there are no
      // escapes.
      std::size_t close = src_.find(c, at_ + 1);
      if (close == std::string_view::npos) {
        // The rest of the source is consumed, so parsing stops at this token.
        tok_ = {Token::kUnterminated, {}};
        at_ = src_.size();
      } else {
        tok_ = {Token::kString, std::string(src_.substr(at_ + 1, close - at_ - 1))};
        at_ = close + 1;
      }
    } else {
      ++at_;
      switch (c) {
        case '(': tok_.kind = Token::kOpen; break;
        case ')': tok_.kind = Token::kClose; break;
        case ',': tok_.kind = Token::kComma; break;
        case '+': tok_.kind = Token::kPlus; break;
        default: tok_ = {Token::kBad, std::string(1, c)};
      }
    }
  }

  // A single term is returned unwrapped, so a lone field keeps its own type (such as 'N'), which
  // `xbase_expr_eval` reads specially.
  std::unique_ptr<ExprNode> concat() {
    auto first = term();
    if (!first || tok_.kind != Token::kPlus) return first;
    auto node = std::make_unique<ExprNode>();
    node->kind = ExprNode::kConcat;
    node->args.push_back(std::move(first));
    while (tok_.kind == Token::kPlus) {
      next();
      auto part = term();
      if (!part) return nullptr;
      node->args.push_back(std::move(part));
    }
    // Types are checked only after every part parses, so a syntax error in a later part is
    // reported first. The width is the sum of the parts: a 10-wide field plus DTOS of an 8-wide
    // date gives 18.
    for (const auto& a : node->args) {
      if (a->type != 'C') return fail(E4TYPE_SUB);
      node->width += a->width;
    }
    return node;
  }

  std::unique_ptr<ExprNode> term() {
    switch (tok_.kind) {
      case Token::kEnd: return fail(E4COMPLETE);
      case Token::kUnterminated: return fail(E4UNTERMINATED);
      case Token::kString: {
        auto node = std::make_unique<ExprNode>();
        node->literal = tok_.text;
        node->width = int(node->literal.size());
        next();
        return node;
      }
      // Parentheses add no node; the inner expression is returned as it is.
      case Token::kOpen: {
        next();
        auto inner = concat();
        if (!inner) return nullptr;
        if (tok_.kind != Token::kClose) return fail(E4RIGHT_MISSING);
        next();
        return inner;
      }
      case Token::kName: break;
      case Token::kPlus:
      case Token::kBad: return fail(E4UNREC_OPERATOR);
      default: return fail(E4UNREC_VALUE);
    }
    std::string name = tok_.text;
    next();
    // A name followed by "(" is always taken as a function call, even when a field has that name.
    if (tok_.kind == Token::kOpen) return function(name);
    for (const XbaseField& f : d_->fields)
      if (f.name == name) {
        auto node = std::make_unique<ExprNode>();
        node->kind = ExprNode::kField;
        node->field = &f;
        node->type = f.type;
        node->width = f.width;
        return node;
      }
    return fail(E4DATA_NAME);
  }

  // name "(" args ")": arguments are expressions, except STR's width and decimals (numbers).
  std::unique_ptr<ExprNode> function(const std::string& name) {
    auto node = std::make_unique<ExprNode>();
    if (name == "DTOS")
      node->kind = ExprNode::kDtos;
    else if (name == "STR")
      node->kind = ExprNode::kStr;
    else if (name == "IIF")
      node->kind = ExprNode::kIif;
    else
      return fail(E4UNREC_FUNCTION);
    next();  // past "("
    std::vector<int> numbers;
    for (;;) {
      // After STR's first argument, each argument must be a plain number of at most three digits,
      // which keeps `stoi` in range.
      if (node->kind == ExprNode::kStr && !node->args.empty()) {
        if (tok_.kind != Token::kNumber || tok_.text.size() > 3) return fail(E4UNREC_VALUE);
        numbers.push_back(std::stoi(tok_.text));
        next();
      } else {
        // Other arguments are full expressions, so "IIF(L,'a'+'b','cd')" is accepted.
        auto arg = concat();
        if (!arg) return nullptr;
        node->args.push_back(std::move(arg));
      }
      if (tok_.kind == Token::kClose) break;
      if (tok_.kind != Token::kComma) return fail(tok_.kind == Token::kEnd ? E4RIGHT_MISSING : E4COMMA_EXPECTED);
      next();
    }
    next();  // past ")"
    // The loop always parses a first expression, so `args[0]` exists in every case below.
    std::size_t n = node->args.size() + numbers.size();
    switch (node->kind) {
      case ExprNode::kDtos:
        if (n != 1) return fail(E4NUM_PARMS);
        // Only field nodes carry type 'D' (every other node ends as 'C'), so `args[0]` here is
        // always a field, which `render` relies on.
        if (node->args[0]->type != 'D') return fail(E4TYPE_SUB);
        // The whole stored text: a wide date field keeps its time of day in the key.
        node->width = node->args[0]->width;
        break;
      case ExprNode::kStr:
        if (n > 3) return fail(E4NUM_PARMS);
        if (node->args[0]->type != 'N' && node->args[0]->type != 'F') return fail(E4TYPE_SUB);
        if (numbers.size() > 0) node->str_width = numbers[0];
        if (numbers.size() > 1) node->str_decimals = numbers[1];
        // Width must be 1..255 and decimals at most 18, with room for a point and one digit:
        // STR(x,5,3) passes, STR(x,5,4) fails since 4 > 5 - 2.
        if (node->str_width < 1 || node->str_width > 255 || node->str_decimals > 18 ||
            (node->str_decimals > 0 && node->str_decimals > node->str_width - 2))
          return fail(E4UNREC_VALUE);
        node->width = node->str_width;
        break;
      default:  // IIF
        if (n != 3) return fail(E4NUM_PARMS);
        // Both branches must have equal width so the key keeps a fixed width: IIF(L,'1','0') is 1
        // wide.
        if (node->args[0]->type != 'L' || node->args[1]->type != 'C' || node->args[2]->type != 'C' ||
            node->args[1]->width != node->args[2]->width)
          return fail(E4TYPE_SUB);
        node->width = node->args[1]->width;
        break;
    }
    node->type = 'C';
    return node;
  }
};

// Appends the node's text to `out`. STR right-aligns within `str_width`, or fills it with
// asterisks: 1234.5 as STR(x,6,2) gives "1234.50", 7 characters, so "******".
void render(const ExprNode& n, std::string& out) {
  switch (n.kind) {
    case ExprNode::kField: out.append(xbase_field_ptr(n.field), std::size_t(n.field->width)); return;
    case ExprNode::kLiteral: out += n.literal; return;
    case ExprNode::kDtos: out.append(xbase_field_ptr(n.args[0]->field), std::size_t(n.args[0]->width)); return;
    case ExprNode::kStr: {
      double v = 0;
      const ExprNode& a = *n.args[0];
      // Only a field argument supplies a value; any other argument renders as 0.
      if (a.kind == ExprNode::kField) v = xbase_field_double(a.field);
      std::string t = xbase_number_text(v, n.str_decimals);
      if (int(t.size()) > n.str_width)
        out.append(std::size_t(n.str_width), '*');
      else
        out.append(std::size_t(n.str_width) - t.size(), ' ').append(t);
      return;
    }
    case ExprNode::kIif: {
      const ExprNode& c = *n.args[0];
      // A condition that is not a field is never true, so the third argument is chosen.
      bool yes = c.kind == ExprNode::kField && xbase_field_true(c.field);
      render(*n.args[yes ? 1 : 2], out);
      return;
    }
    case ExprNode::kConcat:
      for (const auto& a : n.args) render(*a, out);
      return;
  }
}

}  // namespace

// Trailing blanks are dropped before parsing. Returns null while an error is latched or on any
// parse error. The caller owns the result and releases it with `xbase_expr_free`.
XbaseExpr* xbase_expr_parse(XbaseData* d, std::string_view text) {
  if (!d || xbase_latched()) return nullptr;
  std::size_t end = text.find_last_not_of(' ');
  text = end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
  auto root = Parser(d, text).parse();
  if (!root) return nullptr;
  auto e = new XbaseExpr;
  e->data = d;
  e->root = std::move(root);
  return e;
}

// A key that is one N, F, D or L field fills `number` or `integer` along with the raw field text.
// Every other key is rendered into `text` only. Returns E4PARM for null arguments, otherwise 0.
int xbase_expr_eval(const XbaseExpr* e, XbaseValue* out) {
  if (!e || !out) return E4PARM;
  const ExprNode& r = *e->root;
  out->type = r.type;
  out->text.clear();
  out->number = 0;
  out->integer = 0;
  if (r.kind == ExprNode::kField) {
    switch (r.type) {
      case 'N':
      case 'F':
        out->number = xbase_field_double(r.field);
        out->text = xbase_field_text(r.field);
        return 0;
      case 'D':
        out->number = double(xbase_date_day(std::string_view(xbase_field_ptr(r.field), 8)));
        out->text = xbase_field_text(r.field);
        return 0;
      case 'L':
        out->integer = xbase_field_true(r.field) ? 1 : 0;
        out->text = xbase_field_text(r.field);
        return 0;
      default: break;
    }
  }
  out->text.reserve(std::size_t(r.width));
  render(r, out->text);
  return 0;
}

// These three accept null: the first two then return 0, and deleting null does nothing.
char xbase_expr_type(const XbaseExpr* e) { return e ? e->root->type : 0; }
int xbase_expr_width(const XbaseExpr* e) { return e ? e->root->width : 0; }
void xbase_expr_free(XbaseExpr* e) { delete e; }
