// The kernel server fixture: configuration file, server process, child processes and their output.
#include "tests/platform/kernel/server_fixture.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

// The children's environment is built from this process's own environment.
extern char** environ;

namespace {

// The default configuration: environment values, tags with their references, three tasks of which
// only ALPHA has a directory, arguments and tags, and two timers on the refs 1:11 and 1:10.
const char* CONFIG = R"({
  "environment": {"VQDOMAIN": "PLANT", "VQAPP": "/srv/vq"},
  "limits": {"messages": 256, "heap_bytes": 1048576},
  "tags": [
    {"ref": "1:1", "type": "analog", "name": "setpoint"},
    {"ref": "1:10", "type": "long", "name": "tick"},
    {"ref": "1:11", "type": "analog", "name": "minute"},
    {"ref": "1:20", "type": "analog", "name": "status"},
    {"ref": "3:20", "type": "message", "name": "message", "capacity": 80},
    {"ref": "5:1", "type": "mailbox", "name": "replies", "owner": "ALPHA"},
    {"ref": "5:2", "type": "mailbox", "name": "requests", "owner": "BETA"}
  ],
  "tasks": [
    {"name": "ALPHA", "ct_directory": "/srv/vq", "arguments": "-L 1", "status_tag": "1:20", "message_tag": "3:20"},
    {"name": "BETA"},
    {"name": "GAMMA"}
  ],
  "timers": [{"ref": "1:11", "kind": "minute"}, {"ref": "1:10", "kind": "tick", "period_ms": 50}]
})";

// A normal exit gives its own status and a signal gives 128 plus its number, so SIGTERM (15) reads
// 143; any other status gives -1.
int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string KernelServerTest::config_json() const { return CONFIG; }

void KernelServerTest::SetUp() {
  // The process id keeps names apart between test processes and the counter between tests of one
  // process, so no test meets another's segment.
  static int serial = 0;
  segment = "/vqk-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  // mkdtemp replaces the XXXXXX in tmpl itself, so tmpl then holds the new directory's name.
  char tmpl[] = "/tmp/vqk-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  std::ofstream(dir + "/kernel.json") << config_json();
  server = spawn({"vq_kernel_server", "--config", dir + "/kernel.json", "--segment", segment, "--sweep-ms", "20"});
  // The test goes on only after the server prints a line holding "ready"; on timeout read_line
  // answers "" and the assertion stops SetUp with that line shown.
  std::string line = read_line(server);
  ASSERT_NE(line.find("ready"), std::string::npos) << line;
}

void KernelServerTest::TearDown() {
  // pid is -1 after stop_server, so a server a test already stopped is not signalled again.
  if (server.pid > 0) {
    EXPECT_EQ(stop_server(), 0);
  }
  // A server that a test killed (or that died) leaves its segment behind; the name is this test's.
  shm_unlink(segment.c_str());
  std::filesystem::remove_all(dir);
}

int KernelServerTest::stop_server() {
  kill(server.pid, SIGTERM);
  int rc = wait_exit(server);
  // Marked as stopped so TearDown does not send SIGTERM to a pid that may no longer be this
  // server.
  server.pid = -1;
  return rc;
}

child_proc KernelServerTest::spawn(const std::vector<std::string>& args, bool with_errors) {
  child_proc c;
  int fds[2];
  // Without a pipe the child is not started; pid and out stay -1.
  if (pipe(fds) != 0) return c;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (with_errors) posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  // The child keeps only its descriptors 1 (and 2); holding either pipe end as well would keep the
  // read side from seeing the end of output when it exits.
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  std::vector<std::string> env_text;
  // Any inherited VQKERNEL_SEGMENT is dropped so the child sees exactly one, naming this test's
  // segment; 17 is the length of "VQKERNEL_SEGMENT=".
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VQKERNEL_SEGMENT=", 17) != 0) env_text.push_back(*e);
  env_text.push_back("VQKERNEL_SEGMENT=" + segment);
  std::vector<char*> env;
  // env points into the strings of env_text, which must live until posix_spawn has returned.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string path = std::string(VQ_BIN_DIR) + "/" + args[0];
  // The arguments are copied because posix_spawn takes non-const char pointers.
  std::vector<std::string> argv_text = args;
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // On failure pid is -1 but the read end is still returned; with no writer left, reads on it see
  // end of output at once.
  if (posix_spawn(&c.pid, path.c_str(), &fa, nullptr, argv.data(), env.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end is closed so the child's exit ends the output for the reader.
  close(fds[1]);
  c.out = fds[0];
  return c;
}

std::string KernelServerTest::read_line(child_proc& c, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Lines already buffered are returned first, without waiting on the pipe.
    size_t nl = c.pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = c.pending.substr(0, nl);
      c.pending.erase(0, nl + 1);
      return line;
    }
    // The time left is taken again on each turn, so all polls together stay within timeout_ms.
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    if (left <= 0 || c.out < 0) return "";
    pollfd p{c.out, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return "";
    char buf[512];
    ssize_t n = read(c.out, buf, sizeof buf);
    // End of output or a read error answers ""; a last line without newline stays in pending.
    if (n <= 0) return "";
    c.pending.append(buf, size_t(n));
  }
}

int KernelServerTest::wait_exit(child_proc& c, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    // WNOHANG lets the loop check the deadline between tries, every 5 ms.
    pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) break;
    // waitpid fails for a child never started (pid -1) or one already collected.
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= until) {
      // Past the deadline the child is killed and collected, and the answer is -1 whatever its
      // status was.
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (c.out >= 0) {
    char buf[512];
    ssize_t n;
    while ((n = read(c.out, buf, sizeof buf)) > 0) c.pending.append(buf, size_t(n));
    close(c.out);
    c.out = -1;
  }
  return status == -1 ? -1 : exit_code(status);
}

int KernelServerTest::run(const std::vector<std::string>& args, std::string* out, bool with_errors) {
  child_proc c = spawn(args, with_errors);
  int rc = wait_exit(c);
  // read_line is never called here, so pending holds the whole output.
  if (out) *out = c.pending;
  return rc;
}
