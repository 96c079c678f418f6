// Start-up and the event loop.
#include "core/program/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/aliases/alias_control.h"
#include "core/aliases/alias_reconnect.h"
#include "core/aliases/aliases.h"
#include "core/backend/backend.h"
#include "core/base/task_options.h"
#include "core/base/task_state.h"
#include "core/base/task_status.h"
#include "core/base/trigger_table.h"
#include "core/handlers/open_handler.h"
#include "core/program/shutdown.h"
#include "core/program/stop_signals.h"
#include "core/program/task_loading.h"
#include "core/protocol/mailbox_pieces.h"
#include "lib/dt_display.h"
#include "lib/log_file.h"
#include "lib/msgcat.h"
#include "lib/options.h"
#include "lib/string_helpers.h"
#include "platform/os/os.h"

namespace {

// The option words that the historian did not take as written, said once at start-up.
struct option_notes {
  std::vector<std::string> lines;
};

option_notes& notes() {
  static option_notes n;
  return n;
}

std::string without_trailing_blanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A catalogue that cannot be read leaves the keys to stand for their texts.
void load_message_catalogue() { msgcat_load("vqrthist"); }

// The -Date= and -Time= words go to the display-format parser in the order given; a format it
// refuses leaves the formats as they were, and is noted.
void apply_display_formats(const hist_settings& settings) {
  for (const std::string& option : settings.display_specs) {
    if (dt_set_display_spec(option.c_str()) != 0) notes().lines.push_back("-" + without_trailing_blanks(option) + " ignored");
  }
}

// One line on standard error and in the log naming the option words not taken as written, so that
// a mistyped option is seen rather than silently dropped.
void report_option_notes(const hist_settings& settings) {
  const std::vector<std::string>& lines = notes().lines;
  if (lines.empty()) return;
  std::string list;
  for (const std::string& note : lines) list += (list.empty() ? "" : "; ") + note;
  const std::string text = msgcat_format("W_OPTIONS", list);
  std::fprintf(stderr, "%s: %s\n", hist_task_name(), text.c_str());
  if (settings.log_on) log_write(text.c_str());
}

// Opens the day's log file under the program's log prefix when the log is on; a failure is reported
// as E_OPEN_LOG and the task runs on without a log.
void open_task_log(const hist_settings& settings) {
  if (!settings.log_on) return;
  if (log_open(hist_log_prefix()) == 0) return;
  report_message("E_OPEN_LOG");
  // The message tag is not where an operator starting the task by hand looks: say why on stderr.
  std::string missing;
  for (const char* name : {"VQAPP", "VQNAME", "VQDOMAIN", "VQUSER"}) {
    if (os_getenv(name).empty()) missing += std::string(missing.empty() ? "" : ", ") + name;
  }
  const std::string why = missing.empty() ? "its folder $VQAPP/$VQNAME/$VQDOMAIN/$VQUSER/log cannot be written"
                                          : "the environment lacks " + missing;
  std::fprintf(stderr, "%s: %s (%s)\n", hist_task_name(), msgcat_format("E_OPEN_LOG").c_str(), why.c_str());
}

// No long request is in transfer when the loop starts.
void clear_piece_joining() { mailbox_pieces_clear(); }

// Runs until the stop flag is set. A kernel that is gone (stopped, or its server's process dead)
// is fatal: the stop flag of a segment nobody serves would read 0 for ever, and the historian
// would sit beside a restarted kernel holding its database files.
void run_event_loop() {
  int16_t task = hist_task().task_number;
  while (vk_stop_flag(task) == 0 && !triggers().kernel_gone) {
    wait_step(WAIT_FOR_CHANGE, triggers().count);
  }
  if (triggers().kernel_gone || vk_stop_flag(task) < 0) fatal_message("F_NO_KERNEL");
}

}  // namespace

void register_task(uint32_t prescanned_instance) {
  hist_task_state& task = hist_task();
  task.instance = task.program->keeps_instance ? prescanned_instance : 0;
  task_names_for(*task.program, static_cast<int32_t>(task.instance), task.task_name, task.log_prefix);
  task.task_number = vk_register(task.task_name, task.program->description);
  if (task.task_number < 0) {
    task.task_number = -1;
    report_by_rule("F_INIT", msgcat_format("F_INIT") + ": " + vk_register_failure(task.task_name));
    shutdown_exit(1);
  }
  vk_status_tag(task.task_number, &task.status_tag);
  vk_message_tag(task.task_number, &task.message_tag);
  vk_task_description(task.task_number, task.description_text, sizeof task.description_text);
  vk_ct_directory(task.task_number, task.ct_directory, sizeof task.ct_directory);
  vk_argument_text(task.task_number, task.argument_text, sizeof task.argument_text);
  if (sv_start() != 0) fatal_exit(sv_errmsg(nullptr, sv_last_error));
}

void read_options(int argc, char** argv) {
  hist_task_state& task = hist_task();
  const bool from_kernel = argc < 2;
  // The command line replaces the kernel's argument text whole; an operator who set both is told.
  const std::string kernel_text = without_trailing_blanks(skip_white(task.argument_text));
  if (from_kernel) {
    args_split(task.argument_text);
  } else {
    args_set(argc, argv);
  }
  hist_settings& settings = hist_options();
  options_outcome outcome = apply_options(settings, task.instance, task.program->program_option, sv_read_option);
  std::vector<std::string>& lines = notes().lines;
  lines.clear();
  if (!from_kernel && !kernel_text.empty()) {
    lines.push_back("the task's argument text \"" + kernel_text + "\" from the kernel not read: the command line replaces it");
  }
  lines.insert(lines.end(), outcome.notes.begin(), outcome.notes.end());
  for (const std::string& word : args_stray_words(from_kernel ? 0 : 1)) {
    // The empty word that a text beginning "--" leaves before its second '-' is nothing written.
    if (const std::string written = without_trailing_blanks(word); !written.empty()) lines.push_back(written + " ignored");
  }
  if (!outcome.ok) {
    std::printf("ERROR: -U option incorrectly processed!\n-u specified as %c, but Hist_instance set to %d\n",
                outcome.bad_value_char, static_cast<int>(task.instance));
    std::fflush(stdout);
    fatal_message("F_BADOPT", outcome.bad_option != nullptr ? outcome.bad_option : "<null>");
  }
  apply_display_formats(settings);
}

namespace {

// The options every historian reads, one entry an option: its word as --help begins the line with,
// and its lines.
struct option_help_entry {
  std::string_view word;
  const char* lines;
};
constexpr option_help_entry common_option_help[] = {
    {"-U", "  -U n            instance number; it must be the one the task registers with\n"},
    {"-L", "  -L n            log level; -L 0 keeps no log\n"},
    {"-V", "  -V n            console trace level\n"},
    {"-E",
     "  -E [n]          reply status traces on the message tag: every reply (n > 0), database\n"
     "                  errors only (no value or -1), none (0)\n"},
    {"-S", "  -S              a status message per request\n"},
    {"-X", "  -X              message id traces\n"},
    {"-I", "  -I n            idle limit of a session (15 to 4320)\n"},
    {"-i", "  -i n            idle limit of a statement (15 to 300)\n"},
    {"-Mode=", "  -Mode=BATCH     parameter rows as one batch; -Mode=NONBATCH one at a time\n"},
    {"-Date=", "  -Date=... -Time=...  display formats of date and time texts\n"},
    {"-K",
     "  -K              let the system write a core file of this process and a debugger of its\n"
     "                  user attach to it; without -K the process is not dumpable, as it holds\n"
     "                  database logins (a core still shows what the database library keeps)\n"},
};

// The option lines of --help: the common ones in their order, where the program has a line of its
// own for one of them (-V) that line in its place, then the program's other lines; each option once.
std::string option_help_lines(std::string_view own) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < own.size();) {
    const size_t end = std::min(own.find('\n', at), own.size());
    lines.push_back(own.substr(at, std::min(end + 1, own.size()) - at));
    at = end + 1;
  }
  // A line for the word: the word after the indent, then a blank (or more of an "=" word).
  const auto lists = [](std::string_view line, std::string_view word) {
    if (line.starts_with("  ")) line.remove_prefix(2);
    return line.starts_with(word) && (word.back() == '=' || line.size() == word.size() || line[word.size()] == ' ');
  };
  std::vector<bool> placed(lines.size(), false);
  std::string out;
  for (const option_help_entry& entry : common_option_help) {
    const auto it = std::find_if(lines.begin(), lines.end(), [&](std::string_view line) { return lists(line, entry.word); });
    if (it == lines.end()) {
      out += entry.lines;
    } else {
      out += *it;
      placed[static_cast<size_t>(it - lines.begin())] = true;
    }
  }
  for (size_t i = 0; i < lines.size(); ++i)
    if (!placed[i]) out += lines[i];
  return out;
}

}  // namespace

// --help: what the command line and the environment offer, without registering.
bool print_help(const hist_program& program, int argc, char** argv) {
  bool asked = false;
  for (int i = 1; i < argc; ++i) asked = asked || std::string(argv[i]) == "--help";
  if (!asked) return false;
  const std::string options = option_help_lines(program.option_help != nullptr ? program.option_help : "");
  std::printf(
      "usage: %s [options]\n"
      "%s, a task of the kernel. Without options it takes the task's argument text from the kernel;\n"
      "options on the command line replace that text whole (none of it is read then).\n"
      "Options (a letter with its value, -L1 or -L 1):\n"
      "%s"
      "Words that it does not take as written (an unknown letter, a value without a number, a\n"
      "limit out of range) are named at start-up in one line on standard error and in the log.\n"
      "Environment: VQKERNEL_SEGMENT (the kernel's segment), VQPATH or VQROOT (where msg/ is;\n"
      "else beside the program), VQAPP, VQNAME, VQDOMAIN, VQUSER (the log's folder\n"
      "$VQAPP/$VQNAME/$VQDOMAIN/$VQUSER/log). SIGTERM and SIGINT stop it as the stop flag does.\n",
      program.task_name, program.description, options.c_str());
  return true;
}

void hist_main(const hist_program& program, int argc, char** argv) {
  if (print_help(program, argc, argv)) std::exit(0);
  // Nothing that holds a login may be dumped or read from outside, until -K says otherwise.
  os_set_dumpable(false);
  task_exit_install(shutdown_exit);
  sv_layout_use(&sv_backend_layout);
  hist_task().program = &program;
  aliases_install_session_hooks(hist_reopen_session);
  sv_set_error_line_hook([](int function, const char* statement, int32_t code, const char* text, const char* client) {
    log_backend_error(function, statement, code, text, client);
  });
  load_message_catalogue();
  uint32_t instance = instance_prescan(argc, argv);
  register_task(instance);
  stop_signals_install(hist_task().task_number);
  read_options(argc, argv);
  if (hist_options().keep_dumpable) os_set_dumpable(true);
  open_task_log(hist_options());
  report_option_notes(hist_options());
  report_message("S_STARTING");
  load_task_config();
  report_message("S_RUNNING");
  clear_piece_joining();
  run_event_loop();
  report_message("S_SHUTDOWN");
  shutdown_exit(0);
}
