// The stop signals.
#include "core/program/stop_signals.h"

#include <csignal>

#include "platform/kernel/kernel.h"

namespace {

// The task a stop signal stops, set before the handler is installed: a plain object of static
// storage, not an accessor's, since the signal handler reads it.
struct stop_signal_target {
  volatile std::sig_atomic_t task = -1;
};
stop_signal_target stop_target;

extern "C" void on_stop_signal(int) { vk_stop_self(static_cast<int16_t>(stop_target.task)); }

}  // namespace

void stop_signals_install(int16_t task) {
  stop_target.task = task;
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // System calls that the handler interrupts are resumed; the kernel's wait ends on the wake.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}
