// Clock operations of the OS interface: local and UTC calendar time, the monotonic clock, and
// sleeping.
#include <time.h>

#include <cerrno>
#include <ctime>

#include "platform/os/os.h"

namespace {

// Fields stay zero when the conversion fails. A leap second 60 is clamped to 59, and milliseconds
// are truncated from nanoseconds.
os_time_fields fields_of(const timespec& ts, bool local) {
  os_time_fields f;
  std::tm tm{};
  std::time_t t = ts.tv_sec;
  if ((local ? localtime_r(&t, &tm) : gmtime_r(&t, &tm)) == nullptr) return f;
  f.year = tm.tm_year + 1900;
  f.month = tm.tm_mon + 1;
  f.weekday = tm.tm_wday;
  f.day = tm.tm_mday;
  f.hour = tm.tm_hour;
  f.minute = tm.tm_min;
  f.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  f.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return f;
}

}  // namespace

void os_sleep_ms(std::uint32_t milliseconds) {
  timespec req{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the remaining time back into req, so an interrupted sleep resumes only for
  // what is left.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

std::int64_t os_monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds are truncated to whole microseconds.
  return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

os_time_fields os_utc_of(std::int64_t seconds) {
  // The milliseconds are always 0, since only whole seconds are given.
  return fields_of(timespec{static_cast<time_t>(seconds), 0}, false);
}

os_time_fields os_local_time() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return fields_of(ts, true);
}

os_time_fields os_utc_time() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return fields_of(ts, false);
}

std::int64_t os_utc_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t(ts.tv_sec);
}
