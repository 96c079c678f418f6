// The library's error reports: the E4 code table with its catalogue keys, the report on standard error
// composed from the "rudav45" catalogue, and the latched error state that refuses further work until
// the engine takes the code over.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "platform/xbase/xbase.h"

int last_xbase_error_code = 0;
std::string last_xbase_error_text;

namespace {

struct KeyRow {
  int code;
  const char* key;
};

// In the order the keys are searched.
constexpr KeyRow kKeys[] = {
    {-20, "E4CREATE"},         {-60, "E4OPEN"},          {-70, "E4READ"},          {-100, "E4SEEK"},
    {-120, "E4WRITE"},         {-10, "E4CLOSE"},         {-80, "E4REMOVE"},        {-50, "E4LOCK"},
    {-110, "E4UNLOCK"},        {-30, "E4LEN"},           {-40, "E4LEN_SET"},       {-90, "E4RENAME"},
    {-200, "E4DATA"},          {-230, "E4RECORD_LEN"},   {-210, "E4FIELD_NAME"},   {-220, "E4FIELD_TYPE"},
    {-310, "E4INDEX"},         {-300, "E4ENTRY"},        {-340, "E4UNIQUE"},       {-330, "E4TAG_NAME"},
    {-350, "E4KEYSIZE"},       {-400, "E4COMMA_EXPECTED"}, {-410, "E4COMPLETE"},   {-420, "E4DATA_NAME"},
    {-430, "E4NUM_PARMS"},     {-440, "E4OVERFLOW"},     {-450, "E4RIGHT_MISSING"}, {-460, "E4TYPE_SUB"},
    {-470, "E4UNREC_FUNCTION"}, {-480, "E4UNREC_OPERATOR"}, {-490, "E4UNREC_VALUE"}, {-500, "E4UNTERMINATED"},
    {-920, "E4MEMORY"},        {-910, "E4INFO"},         {-930, "E4PARM"},         {-950, "E4RESULT"},
};

constexpr std::size_t kTextLimit = 254;

int silence = 0;
int unique_quiet = 0;
bool catalogue_ready = false;

void make_catalogue_ready() {
  if (catalogue_ready) return;
  if (std::string_view(msgcat_lookup("E4OPEN")) != "E4OPEN" || msgcat_load("rudav45") >= 0) catalogue_ready = true;
}

// Steps 4 and 5 of a report: the key's line, then the pieces (each after a blank).
void compose(int code, std::initializer_list<std::string_view> pieces, bool limit) {
  if (const char* key = xbase_error_key(code)) {
    // Checked: a catalogue text that does not take (integer, text) shows as itself with the two
    // values after it, so a missing catalogue still reports the key and the code.
    last_xbase_error_text = msgcat_format("CB4_DBERR", code, msgcat_lookup(key));
  }
  for (std::string_view p : pieces) {
    if (limit && last_xbase_error_text.size() + 1 + p.size() > kTextLimit) break;
    last_xbase_error_text += ' ';
    last_xbase_error_text += p;
  }
  if (last_xbase_error_text.size() > 255) last_xbase_error_text.resize(255);
}

}  // namespace

const char* xbase_error_key(int code) {
  for (const KeyRow& r : kKeys)
    if (r.code == code) return r.key;
  return nullptr;
}

int xbase_error(XbaseSettings* /*settings*/, int code, std::initializer_list<std::string_view> pieces) {
  make_catalogue_ready();
  last_xbase_error_text.clear();
  last_xbase_error_code = code;
  if (silence) return code;
  compose(code, pieces, true);
  if (!(code == E4UNIQUE && unique_quiet)) {
    std::fprintf(stderr, "%s\n", last_xbase_error_text.c_str());
    std::fflush(stderr);
  }
  return code;
}

int xbase_severe_error(int code, std::initializer_list<std::string_view> pieces) {
  make_catalogue_ready();
  last_xbase_error_text.clear();
  last_xbase_error_code = code;
  std::fputs(msgcat_lookup("CB4_SEVERR"), stderr);
  compose(code, pieces, false);
  std::fprintf(stderr, "%s\n", last_xbase_error_text.c_str());
  std::fflush(stderr);
  return code;
}

int xbase_error_code_swap(XbaseSettings* /*settings*/, int code) {
  int previous = last_xbase_error_code;
  last_xbase_error_code = code;
  return previous;
}

void xbase_error_exit_test(XbaseSettings* /*settings*/) {
  if (last_xbase_error_code != 0) std::exit(last_xbase_error_code);
}

int xbase_error_silence(int flag) {
  int previous = silence;
  if (flag != -1) silence = flag;
  return previous;
}

void xbase_unique_quiet(int flag) { unique_quiet = flag; }
