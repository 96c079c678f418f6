// Running an outside program from a test and capturing what it prints.
#pragma once

#include <string>

// Runs a shell command and gives its standard output; the exit status goes to *status.
std::string run_command(const std::string& command, int* status = nullptr);
