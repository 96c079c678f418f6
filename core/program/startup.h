// The program entry of every historian: registration, options, loading, the event loop and the way
// out. Each program's main hands its description to hist_main.
#pragma once

#include "core/base/program.h"

// Runs the historian; leaves only through the shutdown road (exit code 0 after a stop, 1 after a
// fatal message).
[[noreturn]] void hist_main(const hist_program& program, int argc, char** argv);

// Registers the task with the kernel and asks it for the task's tags and texts; a negative task
// number is the fatal F_INIT.
void register_task(uint32_t prescanned_instance);

// Reads the options from the process's arguments or, when it has none, from the kernel's argument
// text, and applies them; a -U that differs from the instance is the fatal F_BADOPT.
void read_options(int argc, char** argv);
