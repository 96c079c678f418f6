// The process's attachment: which segment the vk_ operations work on, the cached process id, and the
// last error of calls that name no valid task.
#include "platform/kernel/kernel_state.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/kernel/kernel.h"

namespace vkseg {
namespace {

segment g_seg;
bool g_attached = false;
uint32_t g_pid = 0;
thread_local int t_error = 0;
std::once_flag g_fork_hook;

void refresh_pid() { g_pid = uint32_t(getpid()); }

}  // namespace

uint32_t my_pid() {
  std::call_once(g_fork_hook, [] {
    refresh_pid();
    pthread_atfork(nullptr, nullptr, refresh_pid);
  });
  return g_pid;
}

void set_process_error(int e) { t_error = e; }
int process_error() { return t_error; }

segment* attached() { return g_attached ? &g_seg : nullptr; }

void set_current(const segment& s) {
  if (g_attached) close_segment(&g_seg, false);
  g_seg = s;
  g_attached = s.base != nullptr;
}

segment* current() {
  if (!g_attached) {
    int rc = vk_attach_default();
    if (rc != 0) {
      set_process_error(rc);
      return nullptr;
    }
  }
  return &g_seg;
}

call::call(int16_t task) {
  s = current();
  if (s == nullptr) {
    error = process_error();
    return;
  }
  // The task's slot first, so that a kernel that is stopping is recorded as the task's last error
  // and not left behind an older one.
  slot = uint32_t(int32_t(task) - 1);
  t = task > 0 ? task_at(*s, slot) : nullptr;
  if (t != nullptr && (load(t->state) != TASK_REGISTERED || load(t->pid) != my_pid())) t = nullptr;
  if (load(s->hdr()->state) != STATE_READY) {
    fail(VK_E_NO_KERNEL);
    return;
  }
  if (t == nullptr) fail(VK_E_TASK);
}

int call::fail(int e) {
  error = e;
  if (t != nullptr) store(t->last_error, int32_t(e));
  else set_process_error(e);
  return -1;
}

}  // namespace vkseg

using namespace vkseg;

int vk_attach(const char* segment_name) {
  if (segment_name == nullptr || *segment_name == 0) return VK_E_ARG;
  segment s;
  int rc = open_named(segment_name, &s);
  if (rc != 0) return rc;
  set_current(s);
  return 0;
}

int vk_attach_default() {
  const char* name = std::getenv("VQKERNEL_SEGMENT");
  if (name == nullptr || *name == 0) return VK_E_NO_KERNEL;
  return vk_attach(name);
}

int vk_create_private(const vk_config& config, std::string* error) {
  segment s;
  int rc = create_private(config, &s, error);
  if (rc != 0) return rc;
  set_current(s);
  return 0;
}

void vk_detach() { set_current(segment{}); }
