// Oracle's 7-byte DATE (century + 100, year of the century + 100, month, day, hour + 1,
// minute + 1, second + 1) to and from the historian's values: seconds since 1980-01-01 held as a
// digital, analog, long analog or float, or a text in the display format.
#pragma once

#include <cstdint>

// false when the value does not convert (a text the display format refuses, seconds outside the
// records' range).
bool sv_to_oracle_date(const uint8_t* value, uint16_t type, uint8_t* out);
// The value of the entry's type into out (width bytes): a text of at most width - 1 characters, or
// the seconds (0 for a date the seconds cannot hold).
void sv_from_oracle_date(const uint8_t* date, uint16_t type, uint8_t* out, uint16_t width);
