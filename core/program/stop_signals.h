// SIGTERM and SIGINT (a service manager, Ctrl-C, `timeout`) stop a registered historian the way the
// control tool's stop does: the handler sets the task's own stop flag, so the request in hand is
// finished and the task leaves through its shutdown road with exit code 0.
#pragma once

#include <cstdint>

// Installs the handlers for the registered task. A second signal of either kind ends the process
// at once, for an operator whose historian does not come to a stop.
void stop_signals_install(int16_t task);
