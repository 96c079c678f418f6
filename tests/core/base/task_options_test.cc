// The historian's option table: each option's effect on the settings, the -U instance check, and the
// instance pre-scan of the process's own arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/base/task_options.h"
#include "lib/options.h"

namespace {

// One row of the option table: the option text put into the process's option list, and a function
// that edits a default hist_settings into what apply_options must produce from that text. An empty
// function means the text must leave every compared setting at its default.
struct option_case {
  const char* text;
  std::function<void(hist_settings&)> expect;  // turns the defaults into the expected settings
};

// The process's option list for one test: it points into this text, so it is emptied again before
// the text goes (a later test of the binary must not read a freed list).
struct option_text {
  // The split option list points into this string's buffer, so the string must stay alive and
  // unchanged for as long as the list is in use.
  std::string text;
  explicit option_text(const char* t) : text(t) { args_split(text.data()); }
  ~option_text() { args_split(nullptr); }
};

// Lets gtest name a failing case by its option text, since the std::function member has no
// printable form.
void PrintTo(const option_case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// Compares only the fields that the cases below set. An option whose field is left out of this
// comparison would pass its case without being checked.
bool same_settings(const hist_settings& a, const hist_settings& b) {
  return a.log_on == b.log_on && a.log_level == b.log_level && a.console_level == b.console_level &&
         a.reply_status_trace == b.reply_status_trace && a.message_id_trace == b.message_id_trace &&
         a.request_status_messages == b.request_status_messages &&
         a.session_idle_limit == b.session_idle_limit && a.statement_idle_limit == b.statement_idle_limit &&
         a.batch_mode == b.batch_mode && a.display_specs == b.display_specs;
}

class OptionTable : public testing::TestWithParam<option_case> {};

// The list is applied with instance 0 and no handler for unknown letters. Every case must succeed
// and match the defaults as edited by the case.
TEST_P(OptionTable, SetsTheSettings) {
  option_text options(GetParam().text);
  hist_settings settings;
  options_outcome outcome = apply_options(settings, 0, nullptr);
  EXPECT_TRUE(outcome.ok);
  hist_settings expected;
  GetParam().expect(expected);
  EXPECT_TRUE(same_settings(settings, expected));
  // A full pass leaves the iterator at the start for the back-end's pass.
  const char* value = nullptr;
  // The letter right after the leading '-' is what the iterator should give first after a full
  // pass: 'I' for "-I 5", 'M' for "-Mode=NONBATCH". An empty text expects 0, meaning no option.
  char first_letter = GetParam().text[0] == '-' ? GetParam().text[1] : 0;
  EXPECT_EQ(args_next_option(&value), first_letter);
}

// Worked values: -I 5 is raised to 15, while -I 5000 and an overflowing number both become 4320.
// -i 400 becomes 300. A number that cannot be read (abc) changes nothing. Upper- and lower-case
// letters act alike. A bare -L gives level 1, and -L -5 also gives 1. A bare -E gives -1. -Date=
// and -time= words are kept verbatim, quotes included, as display specs. Mode is matched without
// regard to case, and a later -Mode=batch restores the default. -U never changes a setting.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionTable,
    testing::Values(
        option_case{"", [](hist_settings&) {}},
        option_case{"-I 5", [](hist_settings& s) { s.session_idle_limit = 15; }},
        option_case{"-I 5000", [](hist_settings& s) { s.session_idle_limit = 4320; }},
        option_case{"-I 99999999999999", [](hist_settings& s) { s.session_idle_limit = 4320; }},
        option_case{"-I 0", [](hist_settings& s) { s.session_idle_limit = 0; }},
        option_case{"-I abc", [](hist_settings&) {}},
        option_case{"-i 400", [](hist_settings& s) { s.statement_idle_limit = 300; }},
        option_case{"-i 20", [](hist_settings& s) { s.statement_idle_limit = 20; }},
        option_case{"-i abc", [](hist_settings&) {}},
        option_case{"-i 0", [](hist_settings& s) { s.statement_idle_limit = 0; }},
        option_case{"-L 0", [](hist_settings& s) { s.log_on = false; }},
        option_case{"-L", [](hist_settings& s) { s.log_level = 1; }},
        option_case{"-l 3", [](hist_settings& s) { s.log_level = 3; }},
        option_case{"-L -5 -V 2", [](hist_settings& s) { s.log_level = 1; s.console_level = 2; }},
        option_case{"-E", [](hist_settings& s) { s.reply_status_trace = -1; }},
        option_case{"-E 0", [](hist_settings&) {}},
        option_case{"-e 2", [](hist_settings& s) { s.reply_status_trace = 2; }},
        option_case{"-V", [](hist_settings& s) { s.console_level = 1; }},
        option_case{"-v 3", [](hist_settings& s) { s.console_level = 3; }},
        option_case{"-S -X", [](hist_settings& s) { s.request_status_messages = s.message_id_trace = true; }},
        option_case{"-s -x", [](hist_settings& s) { s.request_status_messages = s.message_id_trace = true; }},
        option_case{"-Date=dy.mo.yr -time=hr:mi:sc",
                    [](hist_settings& s) { s.display_specs = {"Date=dy.mo.yr", "time=hr:mi:sc"}; }},
        option_case{"-date=\"yr mo dy\"", [](hist_settings& s) { s.display_specs = {"date=\"yr mo dy\""}; }},
        option_case{"-Dx -Tx", [](hist_settings&) {}},
        option_case{"-Mode=NONBATCH", [](hist_settings& s) { s.batch_mode = hist_batch_mode::nonbatch; }},
        option_case{"-mODE=nonbatch", [](hist_settings& s) { s.batch_mode = hist_batch_mode::nonbatch; }},
        option_case{"-Mode=NONBATCH -Mode=batch", [](hist_settings&) {}},
        option_case{"-Mode=fast -Mx", [](hist_settings&) {}},
        option_case{"-U 0 -u0 -U", [](hist_settings&) {}}));

// One -U case: the option text, the instance apply_options is called with, whether the call must
// succeed, and the character it must report as the bad value when it fails.
struct instance_case {
  const char* text;
  uint32_t instance;
  bool ok;
  char shown;
};

class InstanceCheck : public testing::TestWithParam<instance_case> {};

TEST_P(InstanceCheck, ComparesWithTheInstance) {
  option_text options(GetParam().text);
  hist_settings settings;
  options_outcome outcome = apply_options(settings, GetParam().instance, nullptr);
  EXPECT_EQ(outcome.ok, GetParam().ok);
  if (!GetParam().ok) {
    // The reported character is the first character of the -U value: "-u 12" shows '1'. When -U
    // has no value it counts as 0, so a bare -U checked against instance 3 shows '0'.
    EXPECT_EQ(outcome.bad_value_char, GetParam().shown);
    EXPECT_STREQ(outcome.bad_option, "-U");
  }
}

// With instance 0, "-U 2" is refused, while "-U", "-U 0", "-u0" and even "-U x" pass. With
// instance 3, "-U 3" passes and a bare "-U" is refused. In "-L 1 -u 12", the -L word before -U
// does not affect the check.
INSTANTIATE_TEST_SUITE_P(Cases, InstanceCheck,
                         testing::Values(instance_case{"-U 0", 0, true, 0}, instance_case{"-u0", 0, true, 0},
                                         instance_case{"-U", 0, true, 0}, instance_case{"-U 2", 0, false, '2'},
                                         instance_case{"-L 1 -u 12", 0, false, '1'},
                                         instance_case{"-U 3", 3, true, 0}, instance_case{"-U", 3, false, '0'},
                                         instance_case{"-U x", 0, true, 0}));

// Letters the table does not know reach the handler in order, with their value or null. -L is
// consumed by the table and still applied, so it never reaches the handler.
TEST(OptionTable, UnknownLettersGoToTheProgram) {
  // Static so that the capture-free lambda below can reach it. It is cleared first because a
  // static outlives a single run of the test.
  static std::vector<std::string> seen;
  seen.clear();
  // -W and -C are followed by another option or by the end of the text, so the handler gets no
  // value for them.
  option_text options("-F 3 -L 2 -W -C");
  hist_settings settings;
  apply_options(settings, 0, [](char letter, const char* value) {
    seen.push_back(std::string(1, letter) + "=" + (value != nullptr ? value : "<none>"));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"F=3", "W=<none>", "C=<none>"}));
  EXPECT_EQ(settings.log_level, 2);
}

// The notes that name the option words not taken as written, with a back-end that takes -F n
// clamped to 40..200 and -C without a value (as the dBASE engine does).
sv_option_reading engine_like_reader(char letter, const char* value) {
  // A reading left as constructed is a word the back-end does not take; the notes report such a
  // word as ignored, as "-Z 3" and "-C x" show.
  sv_option_reading reading;
  if (letter == 'F' && value != nullptr) {
    reading.taken = true;
    // The value is clamped into 40..200 before being compared with the word: "-F 500" is taken as
    // 200, and "-F abc" reads as 0 and is taken as 40. "-F 50" is taken as written and gives no
    // note.
    reading.taken_as = args_number_taken_as(value, std::clamp(std::atoi(value), 40, 200));
  } else if (letter == 'C' && value == nullptr) {
    reading.taken = true;
  }
  return reading;
}

struct notes_case {
  const char* text;
  std::vector<std::string> notes;
};

void PrintTo(const notes_case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class OptionNotes : public testing::TestWithParam<notes_case> {};

TEST_P(OptionNotes, NameEachWordNotTakenAsWritten) {
  option_text options(GetParam().text);
  hist_settings settings;
  // The reader is passed as the fourth argument, so the back-end letters F and C are judged by it
  // rather than reported as unknown.
  options_outcome outcome = apply_options(settings, 0, nullptr, engine_like_reader);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.notes, GetParam().notes);
}

// The first two texts use every option as the table takes it, so they give no notes. Other worked
// values: "-i 2x" is taken as 15, "-E 3x" as 3, and "-S on" as a bare "-S". A trailing space adds
// no word.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionNotes,
    testing::Values(
        notes_case{"-L 1 -V 2 -E -S -X -I 20 -i 30 -Mode=NONBATCH -Date=dy.mo.yr -U 0 -F 50 -C", {}},
        notes_case{"-L 0 -l -E 0 -I 0 -i 0 -I 015", {}},
        notes_case{"--foo", {"-foo ignored"}},  // an option text is cut before each '-'
        notes_case{"-f", {"-f ignored"}},
        notes_case{"-Z 3 -Z", {"-Z 3 ignored", "-Z ignored"}},
        notes_case{"-L abc", {"-L abc taken as 1"}},
        notes_case{"-L -5 -V x", {"-L -5 taken as 1", "-V x taken as 1"}},
        notes_case{"-I 5 -I 5000 -I abc", {"-I 5 taken as 15", "-I 5000 taken as 4320", "-I abc ignored"}},
        notes_case{"-i 400 -i 2x", {"-i 400 taken as 300", "-i 2x taken as 15"}},
        notes_case{"-E abc -E 3x", {"-E abc taken as -1", "-E 3x taken as 3"}},
        notes_case{"-Dx -Mode=fast -Mx", {"-Dx ignored", "-Mode=fast ignored", "-Mx ignored"}},
        notes_case{"-S on -X 1", {"-S on taken as -S", "-X 1 taken as -X"}},
        notes_case{"-F 500 -F abc -C x", {"-F 500 taken as 200", "-F abc taken as 40", "-C x ignored"}},
        notes_case{"-L 1 ", {}}));

TEST(OptionNotes, CommandLineWordsAreShownAsWritten) {
  // A real argv: the program's name, then options, joined and separate values, and words that are
  // neither an option nor a value.
  std::vector<std::string> words = {"XBS_ARCV", "-I", "5", "--foo", "-Z3", "stray", "-L", "2", "7"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Switches the option source from a split text to this argv. It is reset to empty before the
  // vectors holding the words are destroyed.
  args_set(static_cast<int>(words.size()), argv.data());
  hist_settings settings;
  options_outcome outcome = apply_options(settings, 0, nullptr, engine_like_reader);
  // Notes quote each word as written: "--foo" stays "--foo" here, and the joined "-Z3" stays one
  // word. In a split text, by contrast, the same "--foo" shows as "-foo".
  EXPECT_EQ(outcome.notes, (std::vector<std::string>{"-I 5 taken as 15", "--foo ignored", "-Z3 ignored"}));
  // The words passed over, neither an option nor a value (the program's name is not one of them).
  EXPECT_EQ(args_stray_words(1), (std::vector<std::string>{"stray", "7"}));
  args_set(0, nullptr);
  // A kernel argument text that does not begin with an option: its first word is passed over.
  option_text text("foo -L 1");
  EXPECT_EQ(args_stray_words(0), (std::vector<std::string>{"foo"}));
}

struct prescan_case {
  std::vector<std::string> words;
  uint32_t instance;
};

class InstancePrescan : public testing::TestWithParam<prescan_case> {};

// The prescan reads argc and argv directly, before any option list is set up.
TEST_P(InstancePrescan, FirstUWordCounts) {
  std::vector<std::string> words = GetParam().words;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  EXPECT_EQ(instance_prescan(static_cast<int>(words.size()), argv.data()), GetParam().instance);
}

// The first -U word decides: "-u7" before "-U 4" gives 7. A -U followed by another option, or
// standing last with no value, gives 0. No -U at all also gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, InstancePrescan,
                         testing::Values(prescan_case{{"XBS_ARCV"}, 0}, prescan_case{{"XBS_ARCV", "-U", "4"}, 4},
                                         prescan_case{{"XBS_ARCV", "-u7", "-U", "4"}, 7},
                                         prescan_case{{"XBS_ARCV", "-U", "-L"}, 0},
                                         prescan_case{{"XBS_ARCV", "-L", "2", "-U"}, 0}));

}  // namespace
