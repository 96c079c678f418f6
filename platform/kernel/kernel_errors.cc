// What the kernel's error numbers mean, and why a registration was refused, in words for the
// operator's console and the tools.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_state.h"

using namespace vkseg;

namespace {

// Maps each kernel error number to a short phrase; a number with no case gives "unknown error", so
// any int can be passed.
const char* vk_error_text(int error) {
  switch (error) {
    case VK_OK: return "no error";
    case VK_E_EMPTY: return "mailbox empty";
    case VK_E_NO_KERNEL: return "no kernel: none attached, none at that name, or it stopped";
    case VK_E_DAMAGED: return "the kernel segment is damaged";
    case VK_E_TASK: return "not a task registered by this process";
    case VK_E_NOT_ALLOWED: return "not allowed: not a configured task, or registered already";
    case VK_E_TAG: return "no such tag";
    case VK_E_TYPE: return "the tag's type does not fit";
    case VK_E_ARG: return "bad argument";
    case VK_E_MBX_FULL: return "mailbox full";
    case VK_E_HEAP_FULL: return "no room for the message body";
    case VK_E_TOO_BIG: return "message body longer than 65535 bytes";
    case VK_E_BUFFER: return "the message does not fit the buffer";
    case VK_E_NOT_HELD: return "the kernel lock is not held";
    case VK_E_STOPPED: return "the task's stop flag is set";
    case VK_E_NO_CHANGE: return "no change";
    case VK_E_DEST: return "the destination task is not registered";
    case VK_E_SYSTEM: return "an operating-system call failed";
    default: return "unknown error";
  }
}

}  // namespace

// Gives "error <n>: <phrase>", keeping the raw number beside its words so a code without a phrase
// still shows which one it was.
std::string vk_error_words(int error) {
  return "error " + std::to_string(error) + ": " + vk_error_text(error);
}

// Explains after the fact why vk_register refused a name by repeating its checks in the same
// order: attachment, the segment lock, the kernel's state, then a lookup of the task table by
// name. A null name is looked up as the empty string.
std::string vk_register_failure(const char* name) {
  const std::string task = name != nullptr ? name : "";
  if (attached() == nullptr) {
    const char* segment_name = std::getenv("VQKERNEL_SEGMENT");
    if (segment_name == nullptr || *segment_name == 0) return "VQKERNEL_SEGMENT names no kernel segment";
    // Attaches only when nothing is attached yet, so the message can name the segment from
    // VQKERNEL_SEGMENT and tell a server that does not run apart from a segment that cannot be
    // used.
    const int rc = vk_attach(segment_name);
    if (rc == VK_E_NO_KERNEL) return std::string("no kernel server runs at ") + segment_name + " (VQKERNEL_SEGMENT)";
    if (rc != 0) return std::string("the kernel segment ") + segment_name + " cannot be used (" + vk_error_words(rc) + ")";
  }
  segment* s = attached();
  guard g(*s);
  if (g.error() != 0) return "the kernel segment cannot be used (" + vk_error_words(g.error()) + ")";
  if (load(s->hdr()->state) != STATE_READY) return "the kernel is stopping";
  for (uint32_t i = 0; i < s->hdr()->task_count; ++i) {
    const task_slot* t = task_at(*s, i);
    if (t == nullptr || strncmp(t->name, task.c_str(), sizeof t->name) != 0) continue;
    // A slot registered by this process, or by any process still alive, blocks the name; a slot
    // left registered by a dead process does not, because vk_register takes it back.
    if (t->state == TASK_REGISTERED && (t->pid == my_pid() || process_alive(t->pid)))
      return task + " is running already (process " + std::to_string(t->pid) + ")";
    // The name is configured and free, so the text shows the thread's last recorded process error
    // as the reason instead.
    return task + " may register (" + vk_error_words(process_error()) + ")";
  }
  return task + " is not a task of the kernel's configuration";
}
