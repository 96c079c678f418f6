// Clock and date texts; their layouts go through the library's own formatter, as the suite's
// log names and line stamps always have.
#include "lib/clock_text.h"

#include "lib/text_format.h"

namespace {

// Regional date format that registry_date_format returns and registry_set_date_format replaces;
// until then it holds ':' as time separator, '-' as date separator and order 0.
struct regional_settings {
  char time_separator = ':';
  char date_separator = '-';
  // Always 0 to 3, because registry_set_date_format masks it; date_text treats 3 like 0.
  int order = 0;
};

// Where the clock texts take the time from and the regional date format they follow.
struct clock_settings {
  clock_source source = nullptr;  // clock_set_source's; null: the local time
  regional_settings regional;
};
clock_settings g_clock;

const char* const k_weekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const k_months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void clock_set_source(clock_source source) { g_clock.source = source; }

// Every text and part here reads the time through this, so a source set by clock_set_source
// replaces the local clock for all of them.
os_time_fields clock_now() { return g_clock.source ? g_clock.source() : os_local_time(); }

void clock_text(char* output) {
  os_time_fields t = clock_now();
  // %.2d pads each field to two digits, so 9:05:03 gives "09:05:03": 8 characters plus the
  // terminator fill the 9 bytes.
  text_format(output, 9, "%.2d:%.2d:%.2d", t.hour, t.minute, t.second);
}

void date_text(char* output, int length, int regional) {
  os_time_fields t = clock_now();
  // Two-digit year: 2026 gives 26.
  int year = t.year % 100;
  // Without regional settings the order is year-month-day and the separator is "/".
  int order = 2;
  char separator[2] = {'/', '\0'};
  if (regional) {
    char seps[2];
    order = registry_date_format(seps);
    // Only the date separator, seps[1], is used; the time separator is read and dropped.
    separator[0] = seps[1];
  }
  // An empty separator makes %s print nothing, so 7 March 2026 in year-month-day order becomes
  // "260307".
  if (length == 6) separator[0] = '\0';
  int a = t.month, b = t.day, c = year;  // order 0, and any value outside 0 to 2
  if (order == 1) {
    a = t.day, b = t.month, c = year;
  } else if (order == 2) {
    a = year, b = t.month, c = t.day;
  }
  // The size is 9 whatever length is: three fields and two one-character separators take 8 bytes
  // plus the terminator.
  text_format(output, 9, "%02d%s%02d%s%02d", a, separator, b, separator, c);
}

void date_text_ymd(char* output, int length) { date_text(output, length, 0); }

void date_text_regional(char* output, int length) { date_text(output, length, 1); }

int date_long_text(char* output) {
  os_time_fields t = clock_now();
  const char* weekday = (t.weekday >= 0 && t.weekday < 7) ? k_weekdays[t.weekday] : "???";
  const char* month = (t.month >= 1 && t.month <= 12) ? k_months[t.month - 1] : "???";
  // The day is padded to two places: weekday 0, month 1, day 5, year 2026 gives "Sun Jan  5 2026",
  // 15 characters and the terminator.
  return text_format(output, 16, "%s %s %2d %4d", weekday, month, t.day, t.year);
}

int registry_date_format(char* output) {
  output[0] = g_clock.regional.time_separator;
  output[1] = g_clock.regional.date_separator;
  return g_clock.regional.order;
}

void registry_set_date_format(char time_separator, char date_separator, int order) {
  g_clock.regional.time_separator = time_separator;
  g_clock.regional.date_separator = date_separator;
  // Masking keeps the order in 0 to 3: 5 becomes 1 (day-month-year), -1 becomes 3.
  g_clock.regional.order = order & 3;
}

void local_time_hms(int* hour, int* minute, int* second) {
  os_time_fields t = clock_now();
  *hour = t.hour;
  *minute = t.minute;
  *second = t.second;
}

// month is the clock's 1-based month less one, so January comes out as 0.
void local_date_parts(int* weekday, int* day, int* month, int* year) {
  os_time_fields t = clock_now();
  *weekday = t.weekday;
  *day = t.day;
  *month = t.month - 1;
  *year = t.year;
}
