// The library's error reports: the E4 code table with its keys, the last report kept as data (code,
// key and pieces) for the engine to compose its text from its own catalogue and print, and the
// latched error state that refuses further work until the engine takes the code over.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/xbase/xbase.h"

int last_xbase_error_code = 0;
std::string last_xbase_error_text;
xbase_error_report last_xbase_error_report;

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

int silence = 0;
xbase_report_printer report_printer = nullptr;

// Keeps the report and its plain text: the key (or the code) and the pieces, each after a blank.
void keep_report(int code, std::initializer_list<std::string_view> pieces, bool severe) {
  xbase_error_report& r = last_xbase_error_report;
  r.code = code;
  r.severe = severe;
  r.pieces.assign(pieces.begin(), pieces.end());
  const char* key = xbase_error_key(code);
  last_xbase_error_text = key ? key : std::to_string(code);
  for (std::string_view p : pieces) {
    last_xbase_error_text += ' ';
    last_xbase_error_text += p;
  }
  if (last_xbase_error_text.size() > 255) last_xbase_error_text.resize(255);
  if (report_printer != nullptr) report_printer(r);
}

}  // namespace

void xbase_set_report_printer(xbase_report_printer printer) { report_printer = printer; }

const char* xbase_error_key(int code) {
  for (const KeyRow& r : kKeys)
    if (r.code == code) return r.key;
  return nullptr;
}

int xbase_error(XbaseSettings* /*settings*/, int code, std::initializer_list<std::string_view> pieces) {
  last_xbase_error_text.clear();
  last_xbase_error_report = {};
  last_xbase_error_code = code;
  if (silence) return code;
  keep_report(code, pieces, false);
  return code;
}

int xbase_severe_error(int code, std::initializer_list<std::string_view> pieces) {
  last_xbase_error_code = code;
  keep_report(code, pieces, true);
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

