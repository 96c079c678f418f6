// The library's own formatted-output engine (printf conventions with the suite's departures:
// one of '-' or '+' then '0' as the only flags, 32-bit integers, integer precision 0 counting as 1,
// three-digit exponents, the suite's %g, "+INF"/"-INF"/"NaN", unsupported conversions written
// literally), and lower-casing a text in place.
// It makes the clock and date texts and the domain's global.ct path; every other text uses the
// standard formatters (catalogue texts: lib/msg_format.h). text_vformat and text_vsformat are
// offered on their own as well; the historians reach them only through text_format and text_sformat.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Formats into output (size bytes, NUL always written when size > 0); returns the number of
// characters written without the NUL. A result longer than size - 1 is cut there.
int text_format(char* output, std::size_t size, const char* format, ...);
int text_vformat(char* output, std::size_t size, const char* format, va_list args);

// The same into a string of whatever length the result has.
std::string text_sformat(const char* format, ...);
std::string text_vsformat(const char* format, va_list args);

// Lower-cases every byte of the text in place (ASCII letters; other bytes stay).
void text_lower(char* text);
