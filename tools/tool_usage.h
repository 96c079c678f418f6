// The command-line parse of every tool: a usage error (an unknown option, a missing argument, a
// value of the wrong kind) is printed by CLI11 and ends the tool with exit code 2, as a shell
// script expects of a usage error, instead of CLI11's own codes from 100 up.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

inline constexpr int TOOL_USAGE_EXIT = 2;

// Parses the command line: -1 when the tool goes on, else the exit code to end with (0 after
// --help, TOOL_USAGE_EXIT after a usage error). A tool of subcommands given none, or a word that
// is none of them, says which and lists them: the parser's own words ("A subcommand is required")
// would leave the operator guessing. A word that no option takes is named before anything else:
// the parser checks for missing options first, and a mistyped option would show only as the
// option it left missing ("--task is required").
inline int tool_parse(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e) == 0 ? 0 : TOOL_USAGE_EXIT;
    const std::vector<CLI::App*> all = app.get_subcommands([](CLI::App*) { return true; });
    const std::vector<std::string> words = app.remaining();
    if (all.empty() || !app.get_subcommands().empty() || (!words.empty() && words.front().starts_with("-"))) {
      const std::vector<std::string> extras = app.remaining(true);
      if (!extras.empty() && dynamic_cast<const CLI::ExtrasError*>(&e) == nullptr) app.exit(CLI::ExtrasError(extras));
      else app.exit(e);
      return TOOL_USAGE_EXIT;
    }
    std::string names;
    for (const CLI::App* sub : all) names += (names.empty() ? "" : ", ") + sub->get_name();
    const std::string path = argc > 0 ? argv[0] : "";
    const std::string tool = path.substr(path.find_last_of('/') + 1);
    if (words.empty())
      std::fprintf(stderr, "%s: a subcommand is required: %s\n", tool.c_str(), names.c_str());
    else
      std::fprintf(stderr, "%s: \"%s\" is no subcommand; the subcommands are %s\n", tool.c_str(),
                   words.front().c_str(), names.c_str());
    std::fprintf(stderr, "Run with --help for more information.\n");
    return TOOL_USAGE_EXIT;
  }
  return -1;
}
