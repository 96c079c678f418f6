// The historian's settings and the options that set them: the instance pre-scan of the process's own
// arguments, and the option table applied to the option list (command line or kernel argument text).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/backend/backend.h"

// Batch mode of new sessions: whether a back-end may send parameter rows as one batch.
enum class hist_batch_mode { batch = 0, nonbatch = 1 };

struct hist_settings {
  bool log_on = true;
  int log_level = 0;
  int console_level = 0;
  int reply_status_trace = 0;       // -E: n, or -1 for HSDBERROR replies only
  bool message_id_trace = false;    // -X
  bool request_status_messages = false;  // -S
  int session_idle_limit = -1;      // minute ticks; -1 and 0: no sweep
  int statement_idle_limit = 15;    // minute ticks; 0: no sweep
  hist_batch_mode batch_mode = hist_batch_mode::batch;
  // -K: the process stays dumpable (the system may write its core file, a debugger of its user may
  // attach). Off by default: a core would show the logins in hand.
  bool keep_dumpable = false;
  // -Date= and -Time= words ("Date=YY-MM-DD"), in the order given, for the display-format parser.
  std::vector<std::string> display_specs;
};

// The process-wide settings.
hist_settings& hist_options();

// The instance named by the first -U or -u word of the process's own arguments: the rest of the word,
// else the next word unless it begins with '-', else 0. No such word gives 0.
uint32_t instance_prescan(int argc, char** argv);

// The -Mode= setting: a leading '=' is skipped; NONBATCH or BATCH in any case; anything else leaves
// the setting as it is. Whether the value was one of the two.
bool set_batch_mode(hist_settings& settings, const char* value);

// Outcome of applying the option list.
struct options_outcome {
  bool ok = true;
  // When not ok: the character that -U showed and the text of the failing option ("-U").
  char bad_value_char = 0;
  const char* bad_option = nullptr;
  // The option words that neither the table nor the back-end took as written, in order, each as
  // "-Z 3 ignored" or "-I 5 taken as 15".
  std::vector<std::string> notes;
};

// How the back-end reads an option word (sv_read_option in a program).
using backend_option_reader = sv_option_reading (*)(char letter, const char* value);

// Reads every option of the current option list with the option iterator and applies it to the
// settings; stops at the first -U whose value differs from the instance. Letters the table does not
// know go to program_option when it is given. A word the table does not take as written is put to
// read_backend (null: the back-end has no options), which the alias loader later offers it to; a
// word neither takes, or takes with another value, gets its note. After a full pass the iterator is at the start of the
// list again, for the back-end's own pass.
options_outcome apply_options(hist_settings& settings, uint32_t instance,
                              void (*program_option)(char letter, const char* value),
                              backend_option_reader read_backend = nullptr);
