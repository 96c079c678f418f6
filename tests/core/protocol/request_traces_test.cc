// The row and descriptor dumps as an operator reads them at trace level 3: every value type,
// NULL, the line break before every fifth column, and a missing descriptor; and the OPEN line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/base/task_options.h"
#include "core/protocol/request_traces.h"
#include "tests/core/svda_fixture.h"
#include "tests/core/test_backend.h"

namespace {

class RequestTraces : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = hist_options();
    hist_options().log_level = 0;
    hist_options().console_level = 3;
  }
  void TearDown() override { hist_options() = saved_; }
  hist_settings saved_;
};

template <typename T>
void put(svda_var& v, int32_t row, T value) {
  std::memcpy(v.data + static_cast<size_t>(row) * v.width, &value, sizeof value);
}

TEST_F(RequestTraces, RowsShowEveryTypeAndBreakBeforeTheSixthColumn) {
  svda_ptr d = make_descriptor(sv_backend_layout,
                               {{SVDA_DIGITAL, 2, 0, 0, SVDA_DIR_INPUT, "A"},
                                {SVDA_ANALOG, 2, 0, 0, SVDA_DIR_INPUT, "B"},
                                {SVDA_FLOAT, 8, 0, 0, SVDA_DIR_INPUT, "C"},
                                {SVDA_MESSAGE, 6, 0, 0, SVDA_DIR_INPUT, "D"},
                                {SVDA_LONG_ANALOG, 4, 0, 0, SVDA_DIR_INPUT, "E"},
                                {SVDA_LONG_ANALOG, 4, 0, 0, SVDA_DIR_INPUT, "F"}},
                               2);
  d->rows = 2;
  for (int32_t r = 0; r < 2; ++r) {
    put<int16_t>(d->var[0], r, 1);
    put<int16_t>(d->var[1], r, -2);
    put<double>(d->var[2], r, 0.5);
    std::memcpy(d->var[3].data + r * 6, "abcde", 6);  // a full-width text without room to spare
    put<int32_t>(d->var[4], r, 70000);
    put<int32_t>(d->var[5], r, 6);
  }
  svda_ind_set(d.get(), d->var[5], 1, -1);
  testing::internal::CaptureStdout();
  trace_rows(d.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "DATA ROWS = 2 DATA COLUMNS = 6:"
            "\nROW 1 of 2: 1 = 1, 2 = -2, 3 = 0.500000, 4 = 'abcde', 5 = 70000, \n  6 = 6"
            "\nROW 2 of 2: 1 = 1, 2 = -2, 3 = 0.500000, 4 = 'abcde', 5 = 70000, \n  6 = NULL\n");
}

TEST_F(RequestTraces, DescriptorsShowNamesTypesClassesAndDirections) {
  svda_ptr d = make_descriptor(sv_backend_layout,
                               {{SVDA_MESSAGE, 21, SVDA_CLASS_CHARACTER, 20, SVDA_DIR_INPUT, "NAME"},
                                {SVDA_LONG_ANALOG, 4, SVDA_CLASS_NUMBER | 0x1200, 10, SVDA_DIR_INOUT | 0x10, "ID"}},
                               0);
  testing::internal::CaptureStdout();
  trace_descriptor("PARAMSDA", d.get(), 5);
  trace_descriptor("RESULTDA", nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "SVDA: PARAMSDA VARCOUNT 2, MAXROWS 5\n"
            "  0: NAME NAME (Message,21) (Character,20) Input\n"
            "  1: NAME ID (Long Analog,4) (Number,10) Input/Output\n"
            "SVDA: RESULTDA IS NULL\n");
  // Below level 3 nothing is written.
  hist_options().console_level = 2;
  testing::internal::CaptureStdout();
  trace_descriptor("PARAMSDA", d.get(), 5);
  trace_rows(d.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(RequestTraces, OpenLineNamesTheNewSlotTheNamesAndBothMailboxes) {
  hist_options().console_level = 1;
  testing::internal::CaptureStdout();
  // A client name longer than ten characters is cut; a mailbox of no tag shows as -1:-1.
  trace_open_request(1, 7, "LOGGER_TASK_1", "PLANT", "S1", vk_ref{5, 1}, VK_NO_REF);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "OPEN(ID=-1,7) (LOGGER_TAS) PLANT S1 HISTMBX 5:1 CLIENTMBX -1:-1\n");
  // The OPEN line is a level-1 trace: a request of level 2 at console level 1 writes nothing.
  testing::internal::CaptureStdout();
  trace_open_request(2, 7, "LOGGER", "PLANT", "S1", vk_ref{5, 1}, vk_ref{5, 2});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
