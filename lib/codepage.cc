// Code pages, double-byte text and the debug trace.
#include "lib/codepage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/text_format.h"
#include "platform/os/os.h"

namespace {

// The process's code page and double-byte mode.
struct codepage_state {
  int ansi = 0;         // 0 until codepage_init succeeded
  // Set by codepage_init or dbcs_set_mode; only convert_case and dbcs_lower consult it.
  bool dbcs = false;
  int standalone = -1;  // -1 until msgcat_set_standalone or console_codepage_setup sets it
};
codepage_state g_codepage;

// The debug trace's file, opened by the first debug_trace.
struct trace_file {
  std::FILE* file = nullptr;
};
trace_file g_trace;

// Lead-byte ranges of the four double-byte code pages: in 932, 0x82 leads and 0xA0 does not; any
// other code page has none.
bool lead_byte(int codepage, unsigned char c) {
  switch (codepage) {
    case 932: return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:
    case 949:
    case 950: return c >= 0x81 && c <= 0xFE;
    default: return false;
  }
}

}  // namespace

// std::atoi gives 0 for non-numeric text, so a set but unreadable VQCODEPAGE counts as set with
// number 0.
int codepage_env(int* number) {
  bool found = false;
  std::string v = os_getenv("VQCODEPAGE", &found);
  if (!found) return -1;
  if (number) *number = std::atoi(v.c_str());
  return 0;
}

int codepage_init() {
  // A nonzero ansi marks a finished init; when VQCODEPAGE is unset it stays 0, so a later call
  // reads the environment again.
  if (g_codepage.ansi != 0) return 0;
  int cp = 0;
  if (codepage_env(&cp) != 0) return -1;
  // Number 0, whether written or unreadable, falls back to 1252.
  g_codepage.ansi = cp == 0 ? 1252 : cp;
  g_codepage.dbcs = cp == 932 || cp == 936 || cp == 949 || cp == 950;
  return 0;
}

int codepage_ansi() {
  // Before a successful init the environment is read on each call and nothing is stored.
  if (g_codepage.ansi != 0) return g_codepage.ansi;
  int cp = 0;
  return (codepage_env(&cp) == 0 && cp != 0) ? cp : 1252;
}

void console_codepage_setup() {
  // Only fills in the flag when nothing has set it, so an earlier msgcat_set_standalone value
  // stays.
  if (g_codepage.standalone == -1) g_codepage.standalone = 1;  // no kernel library to find in this process
}

void dbcs_set_mode(bool on) { g_codepage.dbcs = on; }
bool dbcs_mode() { return g_codepage.dbcs; }

int dbcs_is_lead(const char* position) {
  // Follows the code page, not the double-byte mode, so dbcs_set_mode(false) does not stop lead
  // bytes being found; a null position gives 0.
  return (position && lead_byte(codepage_ansi(), static_cast<unsigned char>(*position))) ? 1 : 0;
}

int dbcs_char_len(const char* position) { return dbcs_is_lead(position) ? 2 : 1; }

namespace {
void convert_case(char* text, bool upper) {
  if (text == nullptr) return;
  for (char* s = text; *s; ++s) {
    if (g_codepage.dbcs && dbcs_is_lead(s)) {
      // A lead byte with no trail byte ends the conversion.
      if (s[1] == '\0') break;
      ++s;  // both bytes of a double-byte character stay
      continue;
    }
    if (upper && *s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 32);
    if (!upper && *s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s + 32);
  }
}
}  // namespace

void dbcs_upper(char* text) { convert_case(text, true); }
void dbcs_lower(char* text) {
  // Outside double-byte mode lowering goes to text_lower; upper always goes through convert_case.
  if (!g_codepage.dbcs) return text_lower(text);
  convert_case(text, false);
}

const char* dbcs_prev_char(const char* start, const char* position) {
  if (position - start <= 1) return start;
  const char* before = position - 1;
  if (dbcs_is_lead(before)) return position - 2;
  std::ptrdiff_t run = 0;
  // Counts the run of lead-range bytes before `before` to pair bytes up: in 932, bytes 0x81 'A'
  // with position 2 give a run of 1, odd, so the pair starts at 0x81.
  for (std::ptrdiff_t i = (before - start) - 1; i >= 0 && dbcs_is_lead(start + i); --i) ++run;
  return (run % 2 == 0) ? position - 1 : position - 2;
}

int dbcs_prev_len(const char* start, const char* position) {
  return static_cast<int>(position - dbcs_prev_char(start, position));
}

void debug_trace(const char* format, ...) {
  // Opened on the first call; while opening fails each call tries again.
  if (g_trace.file == nullptr) {
    std::string dir = os_getenv("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    g_trace.file = std::fopen((dir + "/idebug.out").c_str(), "w");
    if (g_trace.file == nullptr) return;
  }
  va_list ap;
  va_start(ap, format);
  std::vfprintf(g_trace.file, format, ap);
  va_end(ap);
  std::fflush(g_trace.file);
}

const char* fixed_text() { return "historian utility library"; }

void msgcat_set_standalone(int flag) { g_codepage.standalone = flag; }
