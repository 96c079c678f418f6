// The back-end options.
#include "backends/oracle/oci_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/log_file.h"
#include "lib/msg_format.h"

namespace {

// The decimal number after the keyword, or false when the text is no number.
bool read_number(const char* text, int32_t* out) {
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || errno != 0 || n < INT32_MIN || n > INT32_MAX) return false;
  *out = static_cast<int32_t>(n);
  return true;
}

bool starts(const char* text, const char* keyword) { return strncasecmp(text, keyword, std::strlen(keyword)) == 0; }

}  // namespace

oci_options& oci_settings() {
  static oci_options o;
  return o;
}

void oci_apply_option(const char* value) {
  if (!value) return;
  oci_options& o = oci_settings();
  int32_t n = 0;
  if (starts(value, "timeout=")) {
    if (read_number(value + 8, &n)) o.timeout = n < 0 ? 0 : n;
  } else if (starts(value, "sleep=")) {
    if (!read_number(value + 6, &n)) return;
    if (n >= OCI_SLEEP_MIN && n <= OCI_SLEEP_MAX) {
      o.sleep = n;
    } else {
      o.sleep = OCI_DEFAULT_SLEEP;
      log_write(msgcat_format("OCIERR_SLEEP", static_cast<int>(n), static_cast<int>(OCI_DEFAULT_SLEEP)).c_str());
    }
  } else if (starts(value, "mode=")) {
    o.login_mode = strcasecmp(value + 5, "nbl") == 0 ? 1 : 0;
  }
}
