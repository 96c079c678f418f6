/*
 * Rewrites a statement into Oracle's form. sv_rewrite_sql skips leading blanks, classifies the
 * text and finds where its body starts: after "log", or after '{' and an optional "call". It
 * returns the text unchanged when nothing changes; otherwise rewrite builds the result in one
 * static buffer, numbering the '?' markers and wrapping procedure calls in "begin ... ; end;".
 * Memory refused yields null.
 */
#include "backends/oracle/oci_rewrite.h"

#include <cstring>
#include <new>
#include <string>

#include "lib/msg_format.h"
#include "lib/sql_text.h"
#include "lib/statement_kind.h"
#include "lib/string_helpers.h"

namespace {

// The rewritten text a rewrite returns, valid until the next one; grows to the longest statement
// so far and is never shrunk.
struct rewrite_buffer {
  std::string text;
};

// One buffer for the process: each rewrite clears it, so a returned pointer lasts only until the
// next call.
rewrite_buffer& rewritten() {
  static rewrite_buffer b;
  return b;
}

const char* skip(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  return p;
}

// Each '?' outside quotes from rest on as a numbered placeholder.
void copy_with_placeholders(std::string& out, const char* rest, const char* format, int* number) {
  while (const char* marker = find_param_marker(rest)) {
    out.append(rest, static_cast<size_t>(marker - rest));
    out += msg_format(format, ++*number);
    rest = marker + 1;
  }
  out += rest;
}

void close_block(std::string& out) {
  // Cuts at the first '}' and ends the block, so "begin p(:V1)}" becomes "begin p(:V1); end;".
  const size_t brace = out.find('}');
  if (brace != std::string::npos) out.resize(brace);
  out += "; end;";
}

const char* rewrite(const char* text, int k, const char* rest, int markers) {
  std::string& out = rewritten().text;
  out.clear();
  // With rest at text + 3, "log into T values (?)" becomes "INSERT into T values (:1)".
  if (k == STATEMENT_LOG) out = "INSERT";
  if (k == STATEMENT_PROCEDURE) out = "begin";
  if (markers == 0) {
    out += rest;
    if (k == STATEMENT_PROCEDURE) close_block(out);
    return out.c_str();
  }
  int number = 0;
  // A return marker becomes ":V1 := name", and numbering goes on from the '('.
  if (k == STATEMENT_PROCEDURE && has_return_param(text)) {
    const std::string name = word_before_paren(rest);
    const char* paren = std::strchr(rest, '(');
    if (!name.empty() && paren) {
      out += msg_format(" :V%d := ", ++number);
      out += name;
      rest = paren;
    }
  }
  copy_with_placeholders(out, rest, k == STATEMENT_PROCEDURE ? ":V%d" : ":%d", &number);
  if (k == STATEMENT_PROCEDURE) close_block(out);
  return out.c_str();
}

}  // namespace

const char* sv_rewrite_sql(const char* text, int markers, int* kind) {
  if (!text) return nullptr;
  text = skip(text);
  const int k = statement_kind(text);
  if (kind) *kind = k;
  const char* rest = text;
  if (k == STATEMENT_LOG) {
    rest = text + 3;  // "log" dropped, its blank kept
  } else if (k == STATEMENT_PROCEDURE) {
    rest = std::strchr(text, '{');
    rest = rest ? skip(rest + 1) : text;
    // Adding 4 keeps the blank after "call" as the blank after "begin".
    if (text_starts_nocase(rest, "call ")) rest += 4;
  }
  // Plain statements without markers come back as they are; log and procedure statements are still
  // rewritten for their prefix.
  if (k == STATEMENT_REGISTER || (markers == 0 && k != STATEMENT_LOG && k != STATEMENT_PROCEDURE)) return text;

  try {
    return rewrite(text, k, rest, markers);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

