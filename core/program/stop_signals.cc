// The stop signals.
#include "core/program/stop_signals.h"

#include <csignal>

#include "platform/kernel/kernel.h"

namespace {

volatile std::sig_atomic_t signalled_task = -1;

extern "C" void on_stop_signal(int) { vk_stop_self(static_cast<int16_t>(signalled_task)); }

}  // namespace

void stop_signals_install(int16_t task) {
  signalled_task = task;
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // System calls that the handler interrupts are resumed; the kernel's wait ends on the wake.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}
