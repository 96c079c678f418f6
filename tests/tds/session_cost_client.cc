// What sessions cost a historian and whether it gives it back: one client task opens SESSIONS
// sessions with the historian, then closes them all, and reads the historian's process before,
// while they are open and after: its resident memory (VmRSS, in kB) and its open file handles.
// Prints one line a point, "before RSS HANDLES", "open RSS HANDLES" and "closed RSS HANDLES"; a
// refused OPEN or CLOS fails the run. Handles on files under /proc do not count: the kernel
// stand-in opens one of its own there, once, when it first needs it.
//
//   session_cost_client PID SESSIONS MAILBOX ALIAS
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/kernel_config.h"
#include "tests/support/hs_test_client.h"

namespace {

void print_reading(const char* point, long pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  long rss_kb = -1, handles = 0;
  std::ifstream status(dir + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) rss_kb = std::stol(line.substr(6));
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(dir + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(it->path(), unreadable).string().rfind("/proc/", 0) != 0) ++handles;
  }
  if (rss_kb < 0 || error) test_fail("cannot read " + dir);
  std::printf("%s %ld %ld\n", point, rss_kb, handles);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) test_fail("usage: session_cost_client PID SESSIONS MAILBOX ALIAS");
  const long pid = std::atol(argv[1]);
  const int sessions = std::atoi(argv[2]);
  vk_ref mailbox{};
  if (pid <= 0 || sessions < 1 || !vk_ref_parse(argv[3], &mailbox))
    test_fail("PID and SESSIONS must be positive, MAILBOX a reference such as 5:40");
  if (vk_attach_default() != 0) test_fail("no kernel");
  const int16_t task = vk_register("LOGGER", "test client");
  if (task < 0) test_fail("cannot register LOGGER");
  hs_set_timeout(60);
  hs_set_open_pause(0);
  print_reading("before", pid);
  std::vector<hs_conn*> open;
  for (int i = 0; i < sessions; ++i) {
    hs_conn* conn = hs_open(task, vk_ref{5, 2}, mailbox, argv[4], "S" + std::to_string(i));
    if (!conn) test_fail("OPEN " + std::to_string(i + 1) + ": " + hs_last_text());
    open.push_back(conn);
  }
  print_reading("open", pid);
  for (hs_conn* conn : open)
    if (!hs_close(conn)) test_fail("CLOS: " + hs_last_text());
  print_reading("closed", pid);
  vk_leave(task);
  return 0;
}
