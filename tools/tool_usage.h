// The command-line parse of every tool: a usage error (an unknown option, a missing argument, a
// value of the wrong kind) is printed by CLI11 and ends the tool with exit code 2, as a shell
// script expects of a usage error, instead of CLI11's own codes from 100 up.
#pragma once

#include <CLI/CLI.hpp>

inline constexpr int TOOL_USAGE_EXIT = 2;

// Parses the command line: -1 when the tool goes on, else the exit code to end with (0 after
// --help, TOOL_USAGE_EXIT after a usage error).
inline int tool_parse(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : TOOL_USAGE_EXIT;
  }
  return -1;
}
