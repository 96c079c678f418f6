// The checked formatter: one parser of conversion specifications serves the check and the
// formatting, so what was checked is exactly what is formatted.
#include "lib/msg_format.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Caps widths and precisions written as digits (larger ones are refused) and '*' values (larger
// ones are clamped), so any numeric conversion fits the buffer of append_conversion.
constexpr int k_max_width = 4096;

enum class conv_class { integer, floating, text, literal_percent };

// Filled by parse_conversion; walk resumes its scan at end, and append_conversion rebuilds a
// printf specification from the other fields.
struct conversion {
  std::string flags;
  int width = -1;             // -1: none
  bool width_star = false;
  int precision = -1;         // -1: none
  bool precision_star = false;
  char conv = 0;
  conv_class cls = conv_class::integer;
  std::size_t end = 0;  // index after the specification
};

// Parses the specification that starts at format[at] == '%'. False with why on a refused one.
bool parse_conversion(std::string_view f, std::size_t at, conversion* c, std::string* why) {
  std::size_t i = at + 1;
  if (i < f.size() && f[i] == '%') {
    c->cls = conv_class::literal_percent;
    c->end = i + 1;
    return true;
  }
  while (i < f.size() && std::strchr("-+ #0", f[i]) && f[i] != '\0') c->flags += f[i++];
  // Stops as soon as the value passes the cap, so long digit runs never overflow: "%5000d" fails
  // at 5000.
  auto number = [&](int* out) {
    long v = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      v = v * 10 + (f[i++] - '0');
      if (v > k_max_width) return false;
    }
    *out = static_cast<int>(v);
    return true;
  };
  if (i < f.size() && f[i] == '*') {
    c->width_star = true;
    ++i;
  } else if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    if (!number(&c->width)) return *why = "width too large", false;
  }
  // A '$' right after the width digits marks a positional argument such as "%1$d".
  if (i < f.size() && f[i] == '$') return *why = "positional arguments are not supported", false;
  if (i < f.size() && f[i] == '.') {
    ++i;
    if (i < f.size() && f[i] == '*') {
      c->precision_star = true;
      ++i;
    } else {
      // A '.' with no digits after it leaves precision 0, as printf reads "%.d".
      c->precision = 0;
      if (!number(&c->precision)) return *why = "precision too large", false;
    }
  }
  while (i < f.size() && std::strchr("hljztLq", f[i]) && f[i] != '\0') ++i;
  // A format that ends partway through a conversion, such as "abc %-5", is refused.
  if (i >= f.size()) return *why = "format ends inside a conversion", false;
  c->conv = f[i];
  c->end = i + 1;
  switch (c->conv) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'c':
      c->cls = conv_class::integer;
      return true;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
      c->cls = conv_class::floating;
      return true;
    case 's':
      c->cls = conv_class::text;
      return true;
    default:
      *why = std::string("conversion %") + c->conv + " is not supported";
      return false;
  }
}

// Floating conversions also take integer arguments because append_conversion turns them into
// double; integer conversions never take a floating argument.
bool fits(conv_class cls, msgarg_kind k) {
  switch (cls) {
    case conv_class::integer: return k == msgarg_kind::integer || k == msgarg_kind::unsigned_integer;
    case conv_class::floating: return k != msgarg_kind::text;
    case conv_class::text: return k == msgarg_kind::text;
    default: return false;
  }
}

bool is_int(msgarg_kind k) { return k == msgarg_kind::integer || k == msgarg_kind::unsigned_integer; }

// Walks the format, calling on_conv for each conversion that takes arguments; false with why when
// the format is refused or the kinds do not match.
template <class F>
bool walk(std::string_view f, std::span<const msgarg_kind> kinds, std::string* why, std::size_t* used, F on_part) {
  // next counts the arguments consumed so far; literal_from marks the start of plain text not yet
  // passed to on_part.
  std::size_t next = 0;
  std::size_t literal_from = 0;
  for (std::size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      ++i;
      continue;
    }
    conversion c;
    if (!parse_conversion(f, i, &c, why)) return false;
    on_part(f.substr(literal_from, i - literal_from), nullptr, 0);
    if (c.cls == conv_class::literal_percent) {
      on_part("%", nullptr, 0);
    } else {
      // first is the index of this conversion's first argument, counting any '*' ones, so
      // append_conversion reads from there in the same order.
      std::size_t first = next;
      // Width is taken before precision, as printf does: "%*.*f" takes an integer, an integer,
      // then the value.
      for (bool star : {c.width_star, c.precision_star}) {
        if (!star) continue;
        if (next >= kinds.size() || !is_int(kinds[next])) {
          *why = "'*' needs an integer argument";
          return false;
        }
        ++next;
      }
      if (next >= kinds.size()) {
        *why = "more conversions than arguments";
        return false;
      }
      if (!fits(c.cls, kinds[next])) {
        *why = std::string("argument ") + std::to_string(next + 1) + " does not fit %" + c.conv;
        return false;
      }
      ++next;
      on_part({}, &c, first);
    }
    i = literal_from = c.end;
  }
  on_part(f.substr(literal_from), nullptr, 0);
  *used = next;
  return true;
}

std::string arg_text(const msgarg& a) {
  char buf[64];
  switch (a.kind) {
    case msgarg_kind::integer: std::snprintf(buf, sizeof buf, "%lld", a.i); return buf;
    case msgarg_kind::unsigned_integer: std::snprintf(buf, sizeof buf, "%llu", a.u); return buf;
    case msgarg_kind::floating: std::snprintf(buf, sizeof buf, "%g", a.d); return buf;
    case msgarg_kind::text: return std::string(a.s);
  }
  return {};
}

std::string arg_list(std::span<const msgarg> args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += arg_text(args[i]);
  }
  return out + "]";
}

long long as_signed(const msgarg& a) { return a.kind == msgarg_kind::integer ? a.i : static_cast<long long>(a.u); }

// A negative width becomes the '-' flag and a negative precision is dropped, as printf treats
// them; the magnitude is clamped to k_max_width.
int star_value(const msgarg& a, bool* negative) {
  long long v = as_signed(a);
  *negative = v < 0;
  if (v < 0) v = -v;
  return v > k_max_width ? k_max_width : static_cast<int>(v);
}

void append_conversion(std::string& out, const conversion& c, std::span<const msgarg> args, std::size_t first) {
  std::string spec = "%" + c.flags;
  std::size_t k = first;
  if (c.width_star) {
    bool negative;
    int w = star_value(args[k++], &negative);
    if (negative) spec += '-';
    spec += std::to_string(w);
  } else if (c.width >= 0) {
    spec += std::to_string(c.width);
  }
  if (c.precision_star) {
    bool negative;
    int p = star_value(args[k++], &negative);
    if (!negative) spec += "." + std::to_string(p);
  } else if (c.precision >= 0) {
    spec += "." + std::to_string(c.precision);
  }
  // After the '*' arguments, k indexes the value itself.
  const msgarg& a = args[k];
  // Width and precision are each at most 4096, so numeric output fits; only a long %s text can
  // exceed this and is retried below.
  std::vector<char> buf(2 * k_max_width + 400);
  int n = 0;
  switch (c.cls) {
    case conv_class::integer:
      if (c.conv == 'c') {
        spec += 'c';
        // %c prints only the low byte of the integer.
        n = std::snprintf(buf.data(), buf.size(), spec.c_str(), static_cast<int>(as_signed(a) & 0xFF));
      } else if (c.conv == 'd' || c.conv == 'i') {
        // "ll" is added because every integer is held as long long or unsigned long long.
        spec += "ll";
        spec += c.conv;
        n = std::snprintf(buf.data(), buf.size(), spec.c_str(), as_signed(a));
      } else {
        spec += "ll";
        spec += c.conv;
        // A signed argument under o, u, x or X is printed by its two's-complement bits: -1 with %x
        // gives ffffffffffffffff.
        unsigned long long u = a.kind == msgarg_kind::integer ? static_cast<unsigned long long>(a.i) : a.u;
        n = std::snprintf(buf.data(), buf.size(), spec.c_str(), u);
      }
      break;
    case conv_class::floating: {
      double d = a.kind == msgarg_kind::floating ? a.d
                 : a.kind == msgarg_kind::integer ? static_cast<double>(a.i)
                                                  : static_cast<double>(a.u);
      spec += c.conv;
      n = std::snprintf(buf.data(), buf.size(), spec.c_str(), d);
      break;
    }
    case conv_class::text: {
      std::string s(a.s);
      spec += 's';
      n = std::snprintf(buf.data(), buf.size(), spec.c_str(), s.c_str());
      if (n >= static_cast<int>(buf.size())) {  // a long text: format it again with room for it
        buf.resize(static_cast<std::size_t>(n) + 1);
        n = std::snprintf(buf.data(), buf.size(), spec.c_str(), s.c_str());
      }
      break;
    }
    default:
      break;
  }
  // A negative (failed) result adds nothing; otherwise the length is clamped to what the buffer
  // holds.
  std::size_t len = n <= 0 ? 0 : (static_cast<std::size_t>(n) < buf.size() ? n : buf.size() - 1);
  for (std::size_t i = 0; i < len; ++i)
    if (buf[i] != '\0') out += buf[i];  // %c of 0 adds nothing, as a C text would show it
}

}  // namespace

bool msg_format_check(std::string_view format, std::span<const msgarg_kind> kinds, std::string* why) {
  std::string scratch;
  std::size_t used = 0;
  // The check runs the same walk with a callback that does nothing; scratch takes the reason when
  // the caller passes none.
  if (!walk(format, kinds, why ? why : &scratch, &used, [](std::string_view, const conversion*, std::size_t) {}))
    return false;
  if (used != kinds.size()) {
    if (why) *why = "fewer conversions than arguments";
    return false;
  }
  return true;
}

std::string msg_vformat(std::string_view format, std::span<const msgarg> args) {
  // The kinds come from the arguments themselves, so the format is checked by the same walk that
  // formats it.
  std::vector<msgarg_kind> kinds;
  kinds.reserve(args.size());
  for (const msgarg& a : args) kinds.push_back(a.kind);
  std::string out, why;
  std::size_t used = 0;
  bool ok = walk(format, kinds, &why, &used, [&](std::string_view literal, const conversion* c, std::size_t first) {
    if (c) {
      append_conversion(out, *c, args, first);
    } else {
      out += literal;
    }
  });
  // Text already appended before a refused conversion is thrown away: the fallback is the format
  // as written plus every argument.
  if (!ok) {
    out.assign(format);
    if (!args.empty()) out += " " + arg_list(args);
    return out;
  }
  // Extra arguments follow in brackets: msg_format("%d", 1, 2) gives "1 [2]".
  if (used < args.size()) out += " " + arg_list(args.subspan(used));
  return out;
}
