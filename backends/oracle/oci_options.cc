// The back-end options.
#include "backends/oracle/oci_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/log_file.h"
#include "lib/msg_format.h"
#include "lib/options.h"
#include "lib/string_helpers.h"

namespace {

// The decimal number after the keyword, or false when the text is no number.
bool read_number(const char* text, int32_t* out) {
  // errno is cleared first so that an ERANGE left by an earlier call is not taken as this one's;
  // the INT32 bounds matter where long is wider. Text after the digits is ignored, so "30s" reads
  // as 30.
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || errno != 0 || n < INT32_MIN || n > INT32_MAX) return false;
  *out = static_cast<int32_t>(n);
  return true;
}


}  // namespace

// One settings object, made on first use and shared by every caller that reads or applies options.
oci_options& oci_settings() {
  static oci_options o;
  return o;
}

namespace {

// One -O value as the back-end reads it: the setting it names and the value it takes.
enum class oci_setting { none, timeout, sleep, login_mode };
struct oci_option {
  oci_setting setting = oci_setting::none;
  int32_t number = 0;      // the value taken
  int32_t written = 0;     // sleep=: the number written, when it was out of range
};

// Keywords match in any case. A negative timeout becomes 0, so "timeout=-5" takes 0 and keeps -5
// as written. A sleep outside OCI_SLEEP_MIN..OCI_SLEEP_MAX takes OCI_DEFAULT_SLEEP. mode= takes 1
// only for "nbl" in any case. An unknown keyword or an unreadable number leaves the setting at
// none.
oci_option read_oci_option(const char* value) {
  oci_option o;
  if (!value) return o;
  int32_t n = 0;
  if (text_starts_nocase(value, "timeout=")) {
    if (read_number(value + 8, &n)) o = {oci_setting::timeout, n < 0 ? 0 : n, n};
  } else if (text_starts_nocase(value, "sleep=")) {
    if (!read_number(value + 6, &n)) return o;
    o = {oci_setting::sleep, n >= OCI_SLEEP_MIN && n <= OCI_SLEEP_MAX ? n : OCI_DEFAULT_SLEEP, n};
  } else if (text_starts_nocase(value, "mode=")) {
    o = {oci_setting::login_mode, strcasecmp(value + 5, "nbl") == 0 ? 1 : 0, 0};
  }
  return o;
}

}  // namespace

void oci_apply_option(const char* value) {
  const oci_option option = read_oci_option(value);
  oci_options& o = oci_settings();
  switch (option.setting) {
    case oci_setting::timeout: o.timeout = option.number; break;
    case oci_setting::sleep:
      o.sleep = option.number;
      // Only a sleep that was replaced by the default is logged; a timeout raised to 0 is taken
      // silently.
      if (option.number != option.written) {
        log_write(msgcat_format("OCIERR_SLEEP", static_cast<int>(option.written),
                                static_cast<int>(OCI_DEFAULT_SLEEP)).c_str());
      }
      break;
    case oci_setting::login_mode: o.login_mode = option.number; break;
    case oci_setting::none: break;
  }
}

// taken is set for any recognized keyword. The returned text names the value actually used, and it
// is empty when there is nothing to note: "mode=NBL" gives an empty text, while "mode=x" gives
// "the blocking mode".
std::string oci_option_taken_as(const char* value, bool* taken) {
  const oci_option option = read_oci_option(value);
  *taken = option.setting != oci_setting::none;
  switch (option.setting) {
    case oci_setting::timeout:
      return args_number_taken_as(value + 8, option.number).empty() ? "" : "timeout=" + std::to_string(option.number);
    case oci_setting::sleep:
      return args_number_taken_as(value + 6, option.number).empty() ? "" : "sleep=" + std::to_string(option.number);
    case oci_setting::login_mode:
      return option.number == 1 ? "" : "the blocking mode";
    case oci_setting::none: break;
  }
  return {};
}
