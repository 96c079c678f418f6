// vq_kernelctl: the kernel's control tool. Reads and writes tags, lists tasks and tags (mailboxes
// with their waiting messages), sets a task's stop flag (how a historian is stopped), and waits for a
// task to leave.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_admin.h"
#include "tools/tool_usage.h"

namespace {

// Maps a type number to a word by its position in the array: 0 to 5 each have a name, and any
// other value, negative ones included, prints as unknown.
const char* type_name(int16_t t) {
  static const char* names[] = {"digital", "analog", "float", "message", "long", "mailbox"};
  return t >= 0 && t <= 5 ? names[t] : "unknown";
}

// Prints one line per reference and carries on past a bad one. The exit status is 1 if any
// reference failed to parse or read.
int cmd_read(const std::vector<std::string>& refs) {
  int rc = 0;
  for (const std::string& text : refs) {
    vk_ref ref;
    char buf[65536];
    vk_value v;
    v.text = buf;
    // One byte less than the buffer is offered for text; printing relies on the returned length,
    // not on a terminator.
    v.capacity = sizeof buf - 1;
    if (!vk_ref_parse(text, &ref) || vk_admin_read(ref, &v) != 0) {
      std::fprintf(stderr, "vq_kernelctl: no tag %s\n", text.c_str());
      rc = 1;
      continue;
    }
    std::printf("%s %s ", vk_ref_text(ref).c_str(), type_name(v.type));
    switch (v.type) {
      case VK_DIGITAL:
      case VK_ANALOG: std::printf("%d\n", v.i16); break;
      case VK_FLOAT: std::printf("%.17g\n", v.f64); break;
      case VK_LONG:
      case VK_MAILBOX: std::printf("%d\n", v.i32); break;
      // Message text is printed with an explicit length, so exactly v.length bytes of the buffer
      // appear.
      case VK_MESSAGE: std::printf("%.*s\n", int(v.length), buf); break;
    }
  }
  return rc;
}

// The tag's type is looked up first because it decides whether the argument is taken as text or
// must parse as a number.
int cmd_write(const std::string& text, const std::string& value) {
  vk_ref ref;
  int16_t type = -1;
  if (!vk_ref_parse(text, &ref) || vk_tag_types(&ref, 1, &type) != 0) {
    std::fprintf(stderr, "vq_kernelctl: no tag %s\n", text.c_str());
    return 1;
  }
  vk_value v;
  if (type == VK_MESSAGE) {
    v = vk_text_value(value.c_str());
  } else {
    char* end = nullptr;
    // strtod must consume the whole argument. An empty string leaves end at the start, and "12abc"
    // leaves end on 'a'; both are rejected.
    double d = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || *end != 0) {
      std::fprintf(stderr, "vq_kernelctl: %s is not a number\n", value.c_str());
      return 1;
    }
    // The number is stored in the float field and in both integer fields, so whichever numeric
    // type the tag has finds its value. The integers truncate toward zero through int64_t: 3.9
    // gives 3 and -2.5 gives -2.
    v.f64 = d;
    v.i16 = int16_t(int64_t(d));
    v.i32 = int32_t(int64_t(d));
  }
  if (vk_admin_write(ref, v) != 0) {
    std::fprintf(stderr, "vq_kernelctl: cannot write %s\n", text.c_str());
    return 1;
  }
  return 0;
}

int cmd_tasks() {
  std::vector<vk_task_info> tasks;
  if (vk_admin_tasks(&tasks) != 0) return 1;
  std::printf("%-4s %-16s %-10s %8s %4s  %s\n", "no", "name", "state", "pid", "stop", "description");
  // Unregistered tasks show '-' as their state and 0 as their pid.
  for (auto& t : tasks)
    std::printf("%-4d %-16s %-10s %8u %4d  %s\n", t.number, t.name.c_str(), t.registered ? "registered" : "-",
                t.registered ? t.pid : 0u, t.stop, t.description.c_str());
  return 0;
}

// Only mailboxes add their waiting count, depth and owner, and an empty owner prints as '-'.
int cmd_tags(bool mailboxes_only) {
  std::vector<vk_tag_info> tags;
  if (vk_admin_tags(&tags) != 0) return 1;
  for (auto& t : tags) {
    if (mailboxes_only && t.type != VK_MAILBOX) continue;
    std::printf("%-12s %-8s %-16s changes %u", vk_ref_text(t.ref).c_str(), type_name(t.type), t.name.c_str(), t.changes);
    if (t.type == VK_MAILBOX)
      std::printf("  waiting %d of %d  owner %s", t.count, t.depth, t.owner.empty() ? "-" : t.owner.c_str());
    std::printf("\n");
  }
  return 0;
}

int cmd_stats() {
  vk_stats s;
  if (vk_admin_stats(&s) != 0) return 1;
  std::printf("message slots free %u of %u\nheap free %llu of %llu bytes\nkernel lock held by %d\n"
              "dead lock holders recovered %u\nstructure repairs %u\n",
              s.free_slots, s.slot_count, (unsigned long long)s.heap_free, (unsigned long long)s.heap_size,
              s.lock_owner, s.lock_recovered, s.repairs);
  return 0;
}

// A task of the kernel's configuration by name: 1 registered, 0 not, -1 no such task.
int task_state(const std::string& name) {
  // A failure to list the tasks also yields -1, so the caller reports it as an unknown task.
  std::vector<vk_task_info> tasks;
  if (vk_admin_tasks(&tasks) != 0) return -1;
  for (const vk_task_info& t : tasks)
    if (t.name == name) return t.registered ? 1 : 0;
  return -1;
}

int no_task(const std::string& name) {
  std::fprintf(stderr, "vq_kernelctl: no task %s\n", name.c_str());
  return 1;
}

}  // namespace

// Exit codes: 0 on success, 1 when a command fails, and 2 when no segment is named or it cannot be
// attached. A non-negative result from tool_parse ends the program before any of that.
int main(int argc, char** argv) {
  CLI::App app{"Control tool of the kernel server"};
  // Exactly one subcommand must be given, so at most one of the flags tested below is set.
  app.require_subcommand(1);
  const char* env = std::getenv("VQKERNEL_SEGMENT");
  std::string segment = env ? env : "";
  app.add_option("-s,--segment", segment, "shared-memory name of the segment (default: VQKERNEL_SEGMENT)");

  std::vector<std::string> read_refs;
  auto* read = app.add_subcommand("read", "print tag values");
  read->add_option("refs", read_refs, "tag references a:b")->required();
  std::string write_ref, write_value;
  auto* write = app.add_subcommand("write", "write a tag value (a number, or a text for message tags)");
  write->add_option("ref", write_ref)->required();
  write->add_option("value", write_value)->required();
  auto* tasks = app.add_subcommand("tasks", "list the tasks");
  auto* tags = app.add_subcommand("tags", "list the tags");
  auto* mailboxes = app.add_subcommand("mailboxes", "list the mailboxes");
  auto* stats = app.add_subcommand("stats", "message slots, heap and lock figures");
  // stop and wait-leave both fill this one variable; only one subcommand runs per call.
  std::string task;
  int stop_value = 1;
  auto* stop = app.add_subcommand("stop", "set a task's stop flag");
  stop->add_option("task", task)->required();
  // The default 1 sets the flag. --value 0 clears it, and clearing is allowed even for a task that
  // is not registered.
  stop->add_option("--value", stop_value, "flag value (0 clears it)");
  int timeout_ms = 10000;
  auto* wait = app.add_subcommand("wait-leave", "wait until a task is no longer registered");
  wait->add_option("task", task)->required();
  wait->add_option("--timeout-ms", timeout_ms);
  if (int code = tool_parse(app, argc, argv); code >= 0) return code;

  if (segment.empty()) {
    std::fprintf(stderr, "vq_kernelctl: no segment: give --segment or set VQKERNEL_SEGMENT\n");
    return 2;
  }
  if (int rc = vk_attach(segment.c_str())) {
    std::fprintf(stderr, "vq_kernelctl: cannot attach to %s (%s)\n", segment.c_str(), vk_error_words(rc).c_str());
    return 2;
  }
  if (*read) return cmd_read(read_refs);
  if (*write) return cmd_write(write_ref, write_value);
  if (*tasks) return cmd_tasks();
  if (*tags) return cmd_tags(false);
  if (*mailboxes) return cmd_tags(true);
  if (*stats) return cmd_stats();
  if (*stop) {
    // A flag set on a task that no process runs would stop nothing now and refuse its next
    // registration nothing either: the operator hears that the task is not running.
    const int state = task_state(task);
    // A negative state means the name is not configured or the task list could not be read.
    if (state < 0) return no_task(task);
    if (stop_value != 0 && state == 0) {
      std::fprintf(stderr, "vq_kernelctl: task %s is not registered: nothing to stop\n", task.c_str());
      return 1;
    }
    if (vk_admin_set_stop(task.c_str(), stop_value) == 0) return 0;
    return no_task(task);
  }
  if (*wait) {
    // 0 means the task left and -2 means no such task; any other result is reported as a timeout.
    const int rc = vk_admin_wait_leave(task.c_str(), timeout_ms);
    if (rc == 0) return 0;
    if (rc == -2) return no_task(task);
    std::fprintf(stderr, "vq_kernelctl: %s still registered after %d ms\n", task.c_str(), timeout_ms);
    return 1;
  }
  return 2;
}
