// The kit's report of the last failure: memory refused in each form a layout gives it, and the
// report kept while a failure is passed over or a clean-up runs.
#include <gtest/gtest.h>

#include <string>

#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/msgcat.h"
#include "tests/core/svda_fixture.h"

namespace {

class ReportRecord : public ::testing::Test {
 protected:
  void TearDown() override {
    zalloc_fail_after(-1);
    sv_layout_use(nullptr);
    sv_report_clear();
  }
  // A failure reported before: what a later step keeps or replaces.
  void fail_before() {
    sv_set_last_error(-5);
    sv_report().text = "earlier";
    sv_report().status = HSDBERROR;
    sv_in_hand_begin(&session_, FNC_HS_EXEC, "SELECT A FROM T");
    sv_in_hand().logged = true;
  }
  void expect_before(const char* step) {
    EXPECT_EQ(sv_last_error, -5) << step;
    EXPECT_EQ(sv_report().text, "earlier") << step;
    EXPECT_EQ(sv_report().status, HSDBERROR) << step;
    EXPECT_EQ(sv_in_hand().session, &session_) << step;
    EXPECT_EQ(sv_in_hand().function, FNC_HS_EXEC) << step;
    EXPECT_EQ(sv_in_hand().statement, "SELECT A FROM T") << step;
    EXPECT_TRUE(sv_in_hand().logged) << step;
  }

  SVSESS session_{};
};

// Memory refused sets the back-end's code, alone or with a report of its own (logged as the layout
// says); a refused zalloc takes the same step where the code is all of it, and otherwise leaves the
// report to the back-end that meets the null.
TEST_F(ReportRecord, MemoryRefusedIsReportedAsTheLayoutSays) {
  sv_layout code_alone = test_layout_client_server;
  code_alone.memory_error = -77;
  sv_layout reported = code_alone;
  reported.memory_reported = true;
  sv_layout logged = reported;
  logged.memory_logged = true;
  const struct {
    const sv_layout* layout;
    bool reported;
    bool logged;
  } cases[] = {{&code_alone, false, false}, {&reported, true, false}, {&logged, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported + c.logged);
    sv_layout_use(c.layout);
    fail_before();
    sv_memory_refused();
    EXPECT_EQ(sv_last_error, -77);
    if (c.reported) {
      EXPECT_EQ(sv_report().text, msgcat_lookup("ERR_HSMEMORY"));
      EXPECT_EQ(sv_report().status, HSMEMORY);
      EXPECT_EQ(sv_in_hand().session, nullptr);
      EXPECT_EQ(sv_in_hand().function, 0);
      EXPECT_FALSE(sv_in_hand().has_statement);
      EXPECT_EQ(sv_in_hand().logged, c.logged);
    } else {
      EXPECT_EQ(sv_report().text, "earlier");
      EXPECT_EQ(sv_report().status, HSDBERROR);
      EXPECT_EQ(sv_in_hand().session, &session_);
    }
    fail_before();
    zalloc_fail_after(0);
    EXPECT_EQ(zalloc(8), nullptr);
    if (c.reported) {
      expect_before("zalloc");
    } else {
      EXPECT_EQ(sv_last_error, -77);
      EXPECT_EQ(sv_report().text, "earlier");
    }
  }
}

// A failure passed over, and the clean-up steps after a failure, leave the report and its code as
// they were, whatever they reported or cleared on the way.
TEST_F(ReportRecord, WhatIsPassedOverLeavesTheReportAsItWas) {
  auto report_another = [] {
    sv_set_last_error(-9);
    sv_report().text = "passed over";
    sv_report().status = HSNOTABLE;
    sv_in_hand_begin(nullptr, FNC_HS_CLST, nullptr);
  };
  for (const bool failed : {true, false}) {
    fail_before();
    sv_report_aside(&session_, FNC_HS_CLST, [&] {
      report_another();
      return failed;
    });
    expect_before(failed ? "a failure passed over" : "a step that did not fail");
  }
  fail_before();
  const sv_report_kept kept = sv_report_keep();
  report_another();
  sv_report_clear();
  sv_report_restore(kept);
  expect_before("a clean-up");
}

}  // namespace
