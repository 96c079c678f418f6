// The engine's UTC clock.
#include "backends/xbase/engine/engine_clock.h"

#include "platform/os/os.h"

namespace {
std::function<int64_t()> clock_override;
}

int64_t utc_seconds_from_fields(int year, int month, int day, int hour, int minute, int second) {
  // 64-bit seconds, so that values past 2038 stay right; 2100 is the first year the simple leap
  // rule would get wrong.
  if (year < 1970 || year > 2099 || month < 1 || month > 12) return -1;
  static constexpr int before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t days = int64_t(year - 1970) * 365 + (year - 1969) / 4;
  days += before_month[month - 1] + day - 1;
  if (month > 2 && year % 4 == 0) days += 1;
  return days * 86400 + int64_t(hour) * 3600 + minute * 60 + second;
}

int64_t utc_seconds_now() {
  if (clock_override) return clock_override();
  // The seconds straight from the clock (a file slot is touched for every row, and a round trip
  // through the calendar fields cost a gmtime each time); the years the fields cover, as above.
  constexpr int64_t year_2100 = 4102444800;
  const int64_t now = os_utc_seconds();
  return now >= 0 && now < year_2100 ? now : -1;
}

void engine_clock_override(std::function<int64_t()> clock) { clock_override = std::move(clock); }
