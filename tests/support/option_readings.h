// The table check of a back-end's option reading (sv_read_option, core/backend/backend.h), for the
// test of each back-end: what it makes of each word, without applying it. Header-only, so that each
// back-end's test program links it against its own back-end.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/backend/backend.h"

struct option_reading_case {
  char letter;
  const char* value;     // null: the option has no value
  bool taken;            // one of the back-end's options
  const char* taken_as;  // "": taken as written
};

inline void expect_option_readings(std::initializer_list<option_reading_case> cases) {
  for (const option_reading_case& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter) + " " + (c.value ? c.value : "<none>"));
    const sv_option_reading reading = sv_read_option(c.letter, c.value);
    EXPECT_EQ(reading.taken, c.taken);
    EXPECT_EQ(reading.taken_as, c.taken_as);
  }
}
