// OCI_ARCV's back-end options, read from the -O values of the task's options while the alias
// table is loaded and never changed afterwards: how long a call that would block is retried, the
// pause between two tries, and the login mode of every olog.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int32_t OCI_DEFAULT_TIMEOUT = 30;  // seconds
inline constexpr int32_t OCI_DEFAULT_SLEEP = 50;    // milliseconds
inline constexpr int32_t OCI_SLEEP_MIN = 1;
inline constexpr int32_t OCI_SLEEP_MAX = 1000;

struct oci_options {
  int32_t timeout = OCI_DEFAULT_TIMEOUT;
  int32_t sleep = OCI_DEFAULT_SLEEP;
  int32_t login_mode = 0;  // 0 blocking, 1 non-blocking ("mode=nbl")
};
oci_options& oci_settings();

// One -O value: "timeout=<seconds>", "sleep=<ms>" (1 to 1000; another number keeps the default
// and writes a log line), "mode=nbl" (non-blocking; another mode value keeps the blocking mode).
// Case does not count in the keywords; a value that is no number changes nothing; other values
// are ignored.
void oci_apply_option(const char* value);
// How oci_apply_option would read the value, without applying it: *taken says whether it is one of
// the -O settings; the result is the setting as taken when that is not what was written
// ("sleep=50" for sleep=5000, "the blocking mode" for a mode other than nbl), else empty.
std::string oci_option_taken_as(const char* value, bool* taken);
