// The status messages and operator traces on a private kernel with the historian registered: what
// each key's routine logs and reports, the -E and -S traces, and the error lines of failed requests
// and of back-end errors in the log.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/base/program.h"
#include "core/base/task_options.h"
#include "core/base/task_state.h"
#include "core/base/task_status.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"
#include "lib/msgcat.h"
#include "tests/core/test_backend.h"

namespace fs = std::filesystem;

namespace {

// The task's status tag is analog. The message tag is a text tag of capacity 80, which is why
// messages are compared cut to 80 characters below.
constexpr vk_ref STATUS_TAG{1, 20};
constexpr vk_ref MESSAGE_TAG{3, 20};

// The log prefix "XB" matches the prefix SetUp passes to log_open.
const hist_program program = {
    .task_name = "XBS_ARCV",
    .description = "historian",
    .log_prefix = "XB",
};

class TaskStatus : public ::testing::Test {
 protected:
  // Builds a private kernel holding the two tags and a single XBS_ARCV task tied to them, then
  // registers the task. It saves the global options and resets them to defaults, so each test
  // starts from defaults; TearDown restores the saved options.
  void SetUp() override {
    vk_config c;
    vk_tag_config status;
    status.ref = STATUS_TAG;
    status.type = VK_ANALOG;
    vk_tag_config message;
    message.ref = MESSAGE_TAG;
    message.type = VK_MESSAGE;
    message.capacity = 80;
    c.tags = {status, message};
    c.tasks = {{"XBS_ARCV", "", "", "", STATUS_TAG, MESSAGE_TAG}};
    std::string error;
    ASSERT_EQ(vk_create_private(c, &error), 0) << error;
    hist_task_state& task = hist_task();
    task.program = &program;
    task.task_number = vk_register("XBS_ARCV", "historian");
    ASSERT_GE(task.task_number, 0);
    task.status_tag = STATUS_TAG;
    task.message_tag = MESSAGE_TAG;
    settings_before = hist_options();
    hist_options() = hist_settings{};

    // Directory named by the process id, so concurrent runs of the binary do not share a log.
    root = fs::temp_directory_path() / ("vq_status_" + std::to_string(getpid()));
    fs::remove_all(root);
    setenv("VQAPP", root.c_str(), 1);
    setenv("VQNAME", "hist", 1);
    setenv("VQDOMAIN", "plant", 1);
    setenv("VQUSER", "op", 1);
    ASSERT_EQ(log_open("XB"), 0);
    setenv("VQROOT", VQ_SOURCE_DIR, 1);
    msgcat_load("vqrthist");
    // Clears any error detail a previous test left in the test back-end, so it cannot appear in
    // this test's log.
    tb_set_error_detail("");
    // Seeds -5 and "before" so a test can tell untouched tags from tags a routine wrote.
    write_tags(-5, "before");
  }
  void TearDown() override {
    msgcat_free(msgcat_current());
    log_close();
    fs::remove_all(root);
    hist_options() = settings_before;
    hist_task() = hist_task_state{};
    vk_detach();
  }

  static void write_tags(int16_t value, const char* text) {
    int16_t task = hist_task().task_number;
    vk_value v;
    v.i16 = value;
    vk_write(task, &STATUS_TAG, 1, &v);
    vk_value m = vk_text_value(text);
    vk_write(task, &MESSAGE_TAG, 1, &m);
  }
  static int16_t status_value() {
    vk_value v;
    vk_read(hist_task().task_number, &STATUS_TAG, 1, &v);
    return v.i16;
  }
  // The buffer is one byte larger than the capacity given to vk_read, so it always ends in a zero.
  // The result uses the length vk_read returns.
  static std::string message() {
    char text[81] = {};
    vk_value v;
    v.text = text;
    v.capacity = 80;
    vk_read(hist_task().task_number, &MESSAGE_TAG, 1, &v);
    return std::string(text, v.length);
  }
  // Re-reads the whole log file on every call, so each check sees all lines written so far.
  std::string log() const {
    std::ifstream in(log_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root;
  hist_settings settings_before;
};

TEST_F(TaskStatus, EachKeyLogsAndReportsByItsRule) {
  struct {
    const char* key;
    bool logged;
    // Whether the formatted text must appear in the log.
    int16_t value;  // -5: the tags keep what they had
  } cases[] = {
      {"S_LOADING", false, 3},   {"S_STARTING", true, 3}, {"E_OPEN_LOG", false, 2}, {"ERR_INVCODE", true, 2},
      {"UPDDBSTAT", false, 2},   {"HSNOMATCH", true, 2},  {"HSDISABLED", true, -5}, {"ERR_REGISTER", true, -5},
      {"E_BAD_SCHEMA", true, 2}, {"NOT_A_KEY", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    write_tags(-5, "before");
    // report_message returns its formatted text, so the test can compare that same text against
    // the tags and the log.
    std::string text = report_message(c.key, "ALIAS", "CLIENT");
    EXPECT_EQ(text, msgcat_format(c.key, "ALIAS", "CLIENT"));
    EXPECT_EQ(status_value(), c.value);
    // When the tags are written, the message tag holds the text cut to the tag's 80-character
    // capacity.
    EXPECT_EQ(message(), c.value == -5 ? "before" : text.substr(0, 80));
    EXPECT_EQ(log().find(text) != std::string::npos, c.logged) << log();
  }
}

TEST_F(TaskStatus, MessagesThatChooseTheirKey) {
  // A non-empty section name selects ERRINISECT with that name; an empty one selects ERRINIALIAS
  // with the alias instead.
  EXPECT_EQ(report_ini_missing("ORACLE", "PLANT"), msgcat_format("ERRINISECT", "ORACLE"));
  EXPECT_EQ(report_ini_missing("", "PLANT"), msgcat_format("ERRINIALIAS", "PLANT"));
  // The log carries the statement, the reply text an empty one in its place.
  std::string reply = report_statement_closed(true, "CLIENT", "select * from t");
  EXPECT_EQ(reply, msgcat_format("SQLTIMEDOUT", "CLIENT", ""));
  EXPECT_NE(log().find(msgcat_format("SQLTIMEDOUT", "CLIENT", "select * from t")), std::string::npos);
  EXPECT_EQ(report_statement_closed(false, "CLIENT", "x"), msgcat_format("SQLDISABLED", "CLIENT", ""));
  // State 4 puts DBFATALERROR on the tags with status 1 but writes no log line.
  report_alias_state(4, "PLANT");
  EXPECT_EQ(message(), msgcat_format("DBFATALERROR", "PLANT"));
  EXPECT_EQ(status_value(), 1);
  EXPECT_EQ(log().find(msgcat_format("DBFATALERROR", "PLANT")), std::string::npos);
  // The switch is logged, while the message tag keeps the earlier fatal text.
  log_alias_switched(true, "PLANT");
  EXPECT_NE(log().find(msgcat_format("DBACTIVE", "PLANT")), std::string::npos);
  EXPECT_EQ(message(), msgcat_format("DBFATALERROR", "PLANT"));
}

TEST_F(TaskStatus, ReplyStatusTraceBySetting) {
  struct {
    int setting;
    int status;
    bool traced;
  } cases[] = {{0, HSDBERROR, false}, {-1, HSDBERROR, true}, {-1, HSINVOPEN, false},
               {1, HSINVOPEN, true},  {1, HSDBERROR, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting << " " << c.status);
    hist_options().reply_status_trace = c.setting;
    write_tags(-5, "before");
    trace_reply_status(FNC_HS_EXEC, c.status, -1207);
    char expected[32];
    // The status is printed right-aligned in three places after the function's short name.
    std::snprintf(expected, sizeof expected, "EXEC(%3d, -1207)", c.status);
    EXPECT_EQ(message(), c.traced ? expected : "before");
    EXPECT_EQ(status_value(), c.traced ? 1 : -5);
  }
  // Reply status traces go only to the tags, never to the log.
  EXPECT_EQ(log().find("EXEC("), std::string::npos);
}

TEST_F(TaskStatus, RequestStatusMessageOnlyWithTheSetting) {
  report_request_status(FNC_HS_OPEN, "CLIENT");
  EXPECT_EQ(message(), "before");
  hist_options().request_status_messages = true;
  report_request_status(FNC_HS_CLST, "CLIENT");
  EXPECT_EQ(message(), msgcat_format("STA_HS_CLST", "CLIENT"));
  EXPECT_EQ(status_value(), 1);
}

TEST_F(TaskStatus, BackendErrorLine) {
  // A 1000-character statement: the line must carry only its first 800 characters.
  std::string statement(1000, 's');
  const std::string detail_text = "duplicate key (ID = 7)";
  tb_set_error_detail(detail_text);
  log_backend_error(FNC_HS_EXEC, statement.c_str(), -340, "bad\tkey\nvalue");
  std::string text = log();
  // The tab and newline inside the back-end's text appear as spaces in the line.
  EXPECT_NE(text.find(msgcat_format("FNC_HS_EXEC", '\n', std::string(800, 's'), -340L, '\n', "bad key value")),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(std::string(801, 's')), std::string::npos);
  EXPECT_NE(text.find(detail_text), std::string::npos);
  // Without a statement: an empty one, and no detail line.
  const std::string path = log_path();
  log_close();
  // Removes the log and reopens it, so the checks that follow see only the new lines.
  fs::remove(path);
  ASSERT_EQ(log_open("XB"), 0);
  log_backend_error(FNC_HS_PREP, nullptr, -1207, "no table");
  text = log();
  EXPECT_NE(text.find(msgcat_format("FNC_HS_PREP", '\n', "", -1207L, '\n', "no table")), std::string::npos) << text;
  EXPECT_EQ(text.find(detail_text), std::string::npos);
  // A format with three conversions gets only the code, the line feed and the text.
  msgcat* tree = msgcat_current();
  // A custom format with three conversions receives only the code, the line feed and the text,
  // rather than the full set of arguments.
  ASSERT_GE(msgcat_insert(&tree, "FNC_HS_COMM", "commit failed %ld%c%s"), 0);
  msgcat_set_current(tree);
  log_backend_error(FNC_HS_COMM, "commit", -9, "gone");
  EXPECT_NE(log().find("commit failed -9\n"), std::string::npos) << log();
}

TEST_F(TaskStatus, RequestErrorLineUnlessDisabledOrLoggedAlready) {
  // An ordinary failed request gets an "ERROR:" line.
  log_request_error(FNC_HS_COMM, HSINVOPEN, 0, "bad handle");
  EXPECT_NE(log().find("ERROR: COMM(11,0) bad handle"), std::string::npos) << log();
  // A disabled status is never logged as a request error.
  log_request_error(FNC_HS_EXEC, HSDISABLED, 0, "disabled");
  EXPECT_EQ(log().find("disabled"), std::string::npos);
  std::string text = report_message("HSNOMATCH", "NOPE", "CLIENT");
  // The text report_message has just logged is not logged a second time under an "ERROR:" line.
  log_request_error(FNC_HS_OPEN, HSNOMATCH, 0, text.c_str());
  EXPECT_EQ(log().find("ERROR: OPEN("), std::string::npos) << log();
  // The same text once more, now not just logged by its routine, gets its line.
  log_request_error(FNC_HS_OPEN, HSNOMATCH, 0, text.c_str());
  EXPECT_NE(log().find("ERROR: OPEN("), std::string::npos) << log();
}

}  // namespace
