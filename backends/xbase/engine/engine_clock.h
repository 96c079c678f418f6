// The engine's clock: seconds since 1970-01-01 00:00:00 UTC, read from the system clock in UTC
// with no time-zone rule, for file-slot ages and the periodic close.
#pragma once

#include <cstdint>
#include <functional>

// Seconds since 1970 for the date and time, every year divisible by 4 a leap year (the years the
// clock can name, 1970 to 2099); -1 outside them.
int64_t utc_seconds_from_fields(int year, int month, int day, int hour, int minute, int second);
int64_t utc_seconds_now();
// Tests: a clock of their own (empty: the system clock).
void engine_clock_override(std::function<int64_t()> clock);
