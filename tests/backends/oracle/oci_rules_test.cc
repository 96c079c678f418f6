// The Oracle back-end's own rules: the -O options, the retry of calls that would block with the
// alias marked fatal, the Oracle error table, the login text's '@' rules, and the rewriting of
// neutral statements into Oracle's form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/oracle/oci_backend.h"
#include "backends/oracle/oci_options.h"
#include "backends/oracle/oci_report.h"
#include "backends/oracle/oci_retry.h"
#include "backends/oracle/oci_rewrite.h"
#include "backends/oracle/oci_session.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/statement_kind.h"
#include "tests/support/option_readings.h"

namespace {

// options_guard sets the process-wide settings from oci_settings() back to a default-constructed
// oci_options on entry and again on exit, so each case starts from the defaults and nothing it
// sets reaches later cases or tests.
struct options_guard {
  options_guard() { oci_settings() = oci_options{}; }
  ~options_guard() { oci_settings() = oci_options{}; }
};

// The first row shows the defaults: timeout 30, sleep 50, blocking mode 0. Keys match without
// regard to case. A sleep outside 1..1000 falls back to 50 rather than being kept, so sleep=200
// followed by sleep=5000 ends at 50. A later mode word other than exactly "nbl" returns the mode
// to blocking.
TEST(OciOptions, TimeoutSleepAndModeValues) {
  struct {
    std::vector<const char*> values;
    int32_t timeout, sleep, mode;
  } cases[] = {
      {{}, 30, 50, 0},
      {{"timeout=5", "sleep=100"}, 5, 100, 0},
      {{"TIMEOUT=7", "Sleep=20", "MODE=NBL"}, 7, 20, 1},
      {{"timeout=abc"}, 30, 50, 0},           // no number: unchanged
      {{"timeout=0"}, 0, 50, 0},
      {{"sleep=0"}, 30, 50, 0},               // outside 1..1000: the default
      {{"sleep=1001"}, 30, 50, 0},
      {{"sleep=200", "sleep=5000"}, 30, 50, 0},
      {{"sleep=1000"}, 30, 1000, 0},
      {{"mode=nbl", "mode=blocking"}, 30, 50, 0},  // only "nbl" is non-blocking
      {{"mode=nblx"}, 30, 50, 0},
      {{"other=1", "timeout"}, 30, 50, 0},
  };
  // The guard is declared inside the loop so that every case is reset before its words are
  // applied.
  for (const auto& c : cases) {
    options_guard guard;
    // sv_option returns null for every word here, including ones it cannot read, so the settings
    // checks below are the only evidence of what a word changed.
    for (const char* v : c.values) EXPECT_EQ(sv_option('O', v), nullptr);
    EXPECT_EQ(oci_settings().timeout, c.timeout) << c.values.size();
    EXPECT_EQ(oci_settings().sleep, c.sleep);
    EXPECT_EQ(oci_settings().login_mode, c.mode);
  }
  // Lower-case 'o' is applied like 'O', while 'C' is ignored, so the timeout ends at 9.
  options_guard guard;
  EXPECT_EQ(sv_option('o', "timeout=9"), nullptr);
  EXPECT_EQ(sv_option('C', "timeout=3"), nullptr);  // other letters: ignored
  EXPECT_EQ(oci_settings().timeout, 9);
}

// How the back-end reads each of its option words for the start-up line, without applying it.
TEST(OciOptions, ReadingOfEachWord) {
  // A negative timeout reads as 0, an out-of-range sleep reads as 50, and any mode other than nbl
  // reads as the blocking mode. A word without a number, an unknown key, a null word and a letter
  // such as 'F' are not recognised.
  expect_option_readings({
      {'O', "timeout=20", true, ""},
      {'O', "timeout=-4", true, "timeout=0"},
      {'O', "sleep=5000", true, "sleep=50"},
      {'o', "sleep=200", true, ""},
      {'O', "mode=nbl", true, ""},
      {'O', "mode=fast", true, "the blocking mode"},
      {'O', "timeout=abc", false, ""},
      {'O', "other=1", false, ""},
      {'O', nullptr, false, ""},
      {'F', "1", false, ""},
  });
}

// The counters record the calls and total milliseconds of the pause hook, which count_pause stands
// in for so that retries never really sleep.
int g_pauses = 0;
int g_paused_ms = 0;
void count_pause(int32_t ms) {
  ++g_pauses;
  g_paused_ms += ms;
}

// A timeout of 1 with a sleep of 1000 gives up after a single pause, and a timeout of 0 gives up
// at the first would-block answer with no pause. oci_marks::none retries exactly as fatal does but
// records no give-up.
TEST(OciRetry, WouldBlockIsRetriedUntilTheTimeoutThenTheAliasIsFatal) {
  struct {
    const char* timeout;
    const char* sleep;
    int blocks;  // answers of -3123 before success (-1: for ever)
    oci_marks marks;
    int rc, pauses, fatal;
  } cases[] = {
      {"timeout=5", "sleep=100", -1, oci_marks::fatal, ORA_WOULD_BLOCK, 50, 1},  // 50 / 10 reaches 5
      {"timeout=5", "sleep=100", -1, oci_marks::none, ORA_WOULD_BLOCK, 50, 0},
      {"timeout=0", "sleep=100", -1, oci_marks::fatal, ORA_WOULD_BLOCK, 0, 1},
      {"timeout=1", "sleep=1000", -1, oci_marks::fatal, ORA_WOULD_BLOCK, 1, 1},
      {"timeout=5", "sleep=100", 3, oci_marks::fatal, 0, 3, 0},
      {"timeout=5", "sleep=100", 0, oci_marks::fatal, 0, 0, 0},
  };
  oci_set_pause(count_pause);
  // Reading the mark with oci_take_given_up also clears it, so each case's final check sees only
  // the give-up from its own retries.
  oci_take_given_up();
  for (const auto& c : cases) {
    options_guard guard;
    sv_option('O', c.timeout);
    sv_option('O', c.sleep);
    g_pauses = g_paused_ms = 0;
    // The lambda stands in for one OCI call. It answers ORA_WOULD_BLOCK until left reaches 0 and
    // then answers 0. A negative count never reaches 0, so the call blocks for ever; with blocks 3
    // there are three would-block answers, three pauses, then success.
    int left = c.blocks;
    const int rc = oci_retry(c.marks, nullptr, [&] {
      if (left == 0) return 0;
      if (left > 0) --left;
      return static_cast<int>(ORA_WOULD_BLOCK);
    });
    EXPECT_EQ(rc, c.rc) << c.timeout << " " << c.sleep << " " << c.blocks;
    EXPECT_EQ(g_pauses, c.pauses) << c.timeout << " " << c.blocks;
    // Each pause lasts exactly one sleep interval, so 50 pauses at sleep=100 total 5000 ms.
    EXPECT_EQ(g_paused_ms, c.pauses * oci_settings().sleep);
    EXPECT_EQ(oci_take_given_up() ? 1 : 0, c.fatal);
  }
  // A lost connection is no give-up: it is answered at once, and its report says the link is lost.
  EXPECT_EQ(oci_retry(oci_marks::fatal, nullptr, [] { return static_cast<int>(ORA_NOT_CONNECTED); }), ORA_NOT_CONNECTED);
  // Any other code, such as 942, is returned on its first answer with no retry and no give-up
  // mark.
  EXPECT_EQ(oci_retry(oci_marks::fatal, nullptr, [] { return 942; }), 942);
  EXPECT_FALSE(oci_take_given_up());
  oci_set_pause(nullptr);
}

// gave_up is told only when a give-up was noted and the code is ORA_WOULD_BLOCK or
// OCI_LOST_CONNECTION; a noted give-up with 942 is not told. link_lost follows the code alone:
// ORA_NOT_CONNECTED or OCI_LOST_CONNECTION.
TEST(OciRetry, TheFailureReportTellsAGiveUpAndALostLinkOnlyForTheirOwnCodes) {
  struct {
    bool given_up;
    int32_t code;
    bool gave_up, link_lost;
  } cases[] = {
      {true, ORA_WOULD_BLOCK, true, false},  {false, ORA_WOULD_BLOCK, false, false},
      {true, 942, false, false},             {false, ORA_NOT_CONNECTED, false, true},
      {true, OCI_LOST_CONNECTION, true, true},
  };
  for (const auto& c : cases) {
    // The mark is cleared first and then noted only for cases that want it, so no case inherits
    // one.
    oci_take_given_up();
    if (c.given_up) oci_note_given_up();
    sv_set_last_error(c.code);
    sv_report_oci_error(FNC_HS_EXEC, nullptr, "oexec", nullptr);
    const sv_error_context context = sv_in_hand_context();
    EXPECT_EQ(context.gave_up, c.gave_up) << c.code;
    EXPECT_EQ(context.link_lost, c.link_lost) << c.code;
  }
  // A give-up another failure's report met first is still told by its own.
  oci_note_given_up();
  // The 942 report comes first and does not consume the noted give-up, so the following
  // would-block report still carries it.
  sv_set_last_error(942);
  sv_report_oci_error(FNC_HS_EXEC, nullptr, "oexec", nullptr);
  sv_set_last_error(ORA_WOULD_BLOCK);
  sv_report_oci_error(FNC_HS_EXEC, nullptr, "oexec", nullptr);
  EXPECT_TRUE(sv_in_hand_context().gave_up);
  sv_report_clear();
}

// The sign of a code is ignored, so -942 maps like 942 and -1 like 1. 1405 and 1406 count as
// success, and codes missing from the table, such as 9999, fall to HSDBERROR.
TEST(OciStatus, OracleErrorTable) {
  struct {
    int32_t code;
    int status;
  } cases[] = {
      {0, HS_SUCCN},          {1, HSDUPLICATE},      {-1, HSDUPLICATE},         {9, HSDUPLICATE},
      {942, HSNOTABLE},       {-942, HSNOTABLE},     {904, HSNOFIELD},          {1007, HSNOFIELD},
      {955, HSTBLEXISTS},     {1041, HSTIMEDOUT},    {1403, HSENDOFFETCH},      {1405, HS_SUCCN},
      {1406, HS_SUCCN},       {3113, HSDBERROR},     {-3114, HSDBERROR},        {-3123, HSDBERROR},
      {1017, HSDBERROR},      {12899, HSDBERROR},    {101, HSUNSUPPTYPE},       {102, HSUNSUPPTYPE},
      {OCI_BAD_DATE, HSDBERROR}, {OCI_OUT_OF_MEMORY, HSMEMORY}, {OCI_TOO_LONG, HSDBERROR}, {9999, HSDBERROR},
  };
  for (const auto& c : cases) EXPECT_EQ(sv_status(c.code), c.status) << c.code;
}

// The text is user/password followed by the target. An '@' is inserted only when the target is
// non-empty and contains none, so "x@VQTEST" is glued straight after the password. With user and
// password both empty, the slash is left out as well.
TEST(OciLoginText, UserPasswordAndTheAtRules) {
  struct {
    const char* user;
    const char* password;
    const char* connect;
    const char* text;
  } cases[] = {
      {"scott", "tiger", "VQTEST", "scott/tiger@VQTEST"},
      {"scott", "tiger", "@VQTEST", "scott/tiger@VQTEST"},      // begins with '@': unchanged
      {"scott", "tiger", "x@VQTEST", "scott/tiger" "x@VQTEST"},  // '@' further on: unchanged
      {"scott", "tiger", "", "scott/tiger"},
      {"", "", "VQTEST", "@VQTEST"},
      {"scott", "", "", "scott/"},
  };
  for (const auto& c : cases) {
    connect_params p;
    p.user = c.user;
    p.password = c.password;
    p.target = c.connect;
    char out[OCI_LOGIN_TEXT_BYTES];
    ASSERT_TRUE(oci_login_text(p, out, sizeof out));
    EXPECT_STREQ(out, c.text);
  }
  // A login text that does not fit is refused, never cut.
  connect_params p;
  p.user = "scott";
  p.password = std::string(200, 'p');
  p.target = std::string(60, 'c');
  char out[OCI_LOGIN_TEXT_BYTES];
  EXPECT_FALSE(oci_login_text(p, out, sizeof out));
  EXPECT_STREQ(out, "");
  EXPECT_EQ(sv_open(p), nullptr);
  EXPECT_EQ(sv_last_error, OCI_TOO_LONG);
  EXPECT_EQ(oci_login_count(), 0u);
  EXPECT_EQ(std::string(sv_errmsg(nullptr, sv_last_error)).find(p.password), std::string::npos) << "no password shown";
}

// Each '?' outside single or double quotes becomes :1, :2 and so on in order, and leading blanks
// are dropped. A leading "log" becomes INSERT. A {call} escape becomes a begin...end; block with
// :V markers, where a leading "? =" becomes the target of :=. kind reports which of the three
// forms was seen.
TEST(OciRewrite, NeutralStatementsInOraclesForm) {
  struct {
    const char* text;
    int markers;
    const char* oracle;
    int kind;
  } cases[] = {
      {"select a from t where b = ? and c = ?", 2, "select a from t where b = :1 and c = :2", STATEMENT_SQL},
      {"  select a from t", 0, "select a from t", STATEMENT_SQL},
      {"select '?' from t where a = ?", 1, "select '?' from t where a = :1", STATEMENT_SQL},
      {"select \"?x\" from t where a = ? and b = '?'", 1, "select \"?x\" from t where a = :1 and b = '?'",
       STATEMENT_SQL},
      {"log into t values (?, ?)", 2, "INSERT into t values (:1, :2)", STATEMENT_LOG},
      {"log into t values (1, 2)", 0, "INSERT into t values (1, 2)", STATEMENT_LOG},
      {"{call p(?, ?)}", 2, "begin p(:V1, :V2); end;", STATEMENT_PROCEDURE},
      {"{? = call f(?)}", 2, "begin :V1 := f(:V2); end;", STATEMENT_PROCEDURE},
      {"{call p}", 0, "begin p; end;", STATEMENT_PROCEDURE},
      {"{ CALL p(?) }", 1, "begin p(:V1) ; end;", STATEMENT_PROCEDURE},
      {"update t set a = ? where b = ? and c = ? and d = ? and e = ? and f = ? and g = ? and h = ? and i = ? "
       "and j = ?",
       10,
       "update t set a = :1 where b = :2 and c = :3 and d = :4 and e = :5 and f = :6 and g = :7 and h = :8 "
       "and i = :9 and j = :10",
       STATEMENT_SQL},
  };
  for (const auto& c : cases) {
    // kind starts at -1, so a rewrite that never sets it fails the check.
    int kind = -1;
    const char* out = sv_rewrite_sql(c.text, c.markers, &kind);
    ASSERT_NE(out, nullptr) << c.text;
    EXPECT_STREQ(out, c.oracle) << c.text;
    EXPECT_EQ(kind, c.kind) << c.text;
  }
  // Nothing to rewrite: the text itself, not a copy.
  const char* plain = "select a from t";
  // A null kind pointer is accepted, and null text gives null back.
  EXPECT_EQ(sv_rewrite_sql(plain, 0, nullptr), plain);
  EXPECT_EQ(sv_rewrite_sql(nullptr, 0, nullptr), nullptr);
  // Many markers: the buffer grows to hold every placeholder.
  std::string many = "insert into t values (";
  std::string expected = many;
  for (int i = 1; i <= 300; ++i) {
    many += i > 1 ? ", ?" : "?";
    expected += (i > 1 ? ", :" : ":") + std::to_string(i);
  }
  many += ")";
  expected += ")";
  EXPECT_EQ(sv_rewrite_sql(many.c_str(), 300, nullptr), expected);
}

}  // namespace
