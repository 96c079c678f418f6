// Checked formatting of catalogue texts. A catalogue text is a printf-style format read from a
// file, so its conversions are checked against the types of the arguments actually given before
// anything is formatted; a text that does not match never reaches printf and yields a fallback:
// the text as it stands followed by the arguments, e.g. "bad %s %d text [abc, 12]".
//
//   std::string line = msgcat_format("E_OPEN_LOG", path);          // global catalogue
//   std::string s = msg_format("%s has %d rows", table, rows);     // a format of your own
//
// Accepted conversions: d i u o x X c (integer arguments; char and bool count as integers),
// f F e E g G (floating or integer arguments), s (texts: const char*, std::string,
// std::string_view), flags "-+ #0", widths and precisions as digits or '*' (an integer argument),
// length letters (hh h l ll j z t L, ignored: the argument's own type is used) and %%.
// Refused: %n, %p, positional arguments, anything else, and widths or precisions above 4096.
// Arguments beyond the conversions are shown after the formatted text in brackets.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/msgcat.h"

enum class msgarg_kind { integer, unsigned_integer, floating, text };

// One argument of a checked format.
struct msgarg {
  msgarg_kind kind;
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;
  std::string_view s;

  template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
  msgarg(T v) {  // NOLINT: implicit by design
    if constexpr (std::is_enum_v<T>) {
      kind = msgarg_kind::integer;
      i = static_cast<long long>(v);
    } else if constexpr (std::is_signed_v<T> || std::is_same_v<T, bool>) {
      kind = msgarg_kind::integer;
      i = static_cast<long long>(v);
    } else {
      kind = msgarg_kind::unsigned_integer;
      u = static_cast<unsigned long long>(v);
    }
  }
  msgarg(double v) : kind(msgarg_kind::floating), d(v) {}
  msgarg(float v) : kind(msgarg_kind::floating), d(v) {}
  msgarg(const char* v) : kind(msgarg_kind::text), s(v ? std::string_view(v) : std::string_view("(null)")) {}
  msgarg(char* v) : msgarg(static_cast<const char*>(v)) {}
  msgarg(std::string_view v) : kind(msgarg_kind::text), s(v) {}
  msgarg(const std::string& v) : kind(msgarg_kind::text), s(v) {}
};

// Whether format's conversions match the kinds in order (exactly as many). On a mismatch, why
// tells the first problem.
bool msg_format_check(std::string_view format, std::span<const msgarg_kind> kinds, std::string* why = nullptr);

// Formats with the checked arguments; the fallback on any mismatch (see above).
std::string msg_vformat(std::string_view format, std::span<const msgarg> args);

template <class... A>
std::string msg_format(std::string_view format, const A&... args) {
  const msgarg list[] = {msgarg(args)..., msgarg(0)};
  return msg_vformat(format, std::span<const msgarg>(list, sizeof...(A)));
}

// The catalogue text of key (the key itself when missing) formatted with the arguments.
template <class... A>
std::string msgcat_format(const char* key, const A&... args) {
  return msg_format(msgcat_lookup(key), args...);
}
