// The kernel server with real processes on one segment: tag changes between processes, the stop
// flag set by the control tool, a killed lock holder, a killed waiter, whether another task is
// registered, mailboxes between processes, and the segment's removal when the server stops.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_admin.h"
#include "tests/platform/kernel/server_fixture.h"

namespace {

const std::string CLIENT = "vq_kernel_client";
const std::string CTL = "vq_kernelctl";

// Polls the condition every 5 ms for at most 10 s; the tests never depend on how long it takes.
template <class F>
bool eventually(F&& cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

vk_tag_info tag_info(vk_ref ref) {
  std::vector<vk_tag_info> tags;
  vk_admin_tags(&tags);
  for (auto& t : tags)
    if (t.ref == ref) return t;
  return {};
}

}  // namespace

TEST_F(KernelServerTest, ClientWritesATagAnotherWaitsOnAndTheControlToolStopsIt) {
  child_proc waiter = spawn({CLIENT, "ALPHA", "wait", "1:1"});
  ASSERT_EQ(read_line(waiter), "registered 1");
  ASSERT_EQ(run({CLIENT, "BETA", "write", "1:1", "42"}), 0);
  EXPECT_EQ(read_line(waiter), "change 0 42");
  ASSERT_EQ(run({CLIENT, "BETA", "write", "1:1", "43"}), 0);
  EXPECT_EQ(read_line(waiter), "change 0 43");
  ASSERT_EQ(run({CTL, "stop", "ALPHA"}), 0);
  EXPECT_EQ(wait_exit(waiter), 0);
  EXPECT_EQ(run({CTL, "wait-leave", "ALPHA", "--timeout-ms", "10000"}), 0);
}

TEST_F(KernelServerTest, ClientKilledHoldingTheLockDoesNotBlockTheOthers) {
  child_proc holder = spawn({CLIENT, "BETA", "hold-lock"});
  ASSERT_EQ(read_line(holder), "registered 2");
  ASSERT_EQ(read_line(holder), "locked");
  kill(holder.pid, SIGKILL);
  EXPECT_EQ(wait_exit(holder), 128 + SIGKILL);
  std::string out;
  EXPECT_EQ(run({CLIENT, "ALPHA", "lock"}, &out), 0);
  EXPECT_EQ(out, "registered 1\nlocked\n");
  EXPECT_EQ(run({CTL, "wait-leave", "BETA"}), 0) << "the server drops the dead task";
  EXPECT_EQ(run({CLIENT, "BETA", "lock"}), 0) << "and its name may register again";
}

// A parent that has not reaped its killed child yet (a zombie) must not keep the task's name.
TEST_F(KernelServerTest, KilledClientNotYetReapedLeavesItsNameFree) {
  child_proc holder = spawn({CLIENT, "BETA", "hold-lock"});
  ASSERT_EQ(read_line(holder), "registered 2");
  ASSERT_EQ(read_line(holder), "locked");
  kill(holder.pid, SIGKILL);
  const std::string stat = "/proc/" + std::to_string(holder.pid) + "/stat";
  ASSERT_TRUE(eventually([&] {
    std::string line;
    std::getline(std::ifstream(stat), line);
    const size_t end = line.rfind(')');
    return end != std::string::npos && line.compare(end, 3, ") Z") == 0;
  }));
  EXPECT_EQ(run({CLIENT, "BETA", "lock"}), 0);
  EXPECT_EQ(wait_exit(holder), 128 + SIGKILL);
}

TEST_F(KernelServerTest, ClientKilledWhileWaitingLeavesNothingBehind) {
  ASSERT_EQ(vk_attach(segment.c_str()), 0);
  child_proc waiter = spawn({CLIENT, "GAMMA", "wait", "1:1", "1:10"});
  ASSERT_EQ(read_line(waiter), "registered 3");
  const uint64_t gamma_bit = uint64_t(1) << 2;
  ASSERT_TRUE(eventually([&] { return (tag_info(vk_ref{1, 1}).watchers & gamma_bit) != 0; }));
  kill(waiter.pid, SIGKILL);
  EXPECT_EQ(wait_exit(waiter), 128 + SIGKILL);
  EXPECT_EQ(run({CTL, "wait-leave", "GAMMA"}), 0);
  ASSERT_TRUE(eventually([&] {
    std::vector<vk_task_info> tasks;
    return vk_admin_tasks(&tasks) == 0 && !tasks[2].registered;
  }));
  std::vector<vk_tag_info> tags;
  ASSERT_EQ(vk_admin_tags(&tags), 0);
  for (auto& t : tags) EXPECT_EQ(t.watchers & gamma_bit, 0u) << vk_ref_text(t.ref);
  vk_stats st;
  ASSERT_EQ(vk_admin_stats(&st), 0);
  EXPECT_EQ(st.free_slots, st.slot_count);
  EXPECT_EQ(st.heap_free, st.heap_size);
  EXPECT_EQ(st.lock_owner, -1);
  EXPECT_EQ(run({CLIENT, "GAMMA", "write", "1:1", "5"}), 0);
  vk_detach();
}

// Whether another task is registered, asked as a task: a client that is running counts, one that
// left, one that was killed (once the server dropped it) and numbers no task has do not.
TEST_F(KernelServerTest, TaskCallTellsWhetherAnotherTaskIsRegistered) {
  ASSERT_EQ(vk_attach(segment.c_str()), 0);
  const int16_t me = vk_register("ALPHA", "test process");
  ASSERT_EQ(me, 1);
  child_proc leaver = spawn({CLIENT, "BETA", "wait", "1:1"});
  ASSERT_EQ(read_line(leaver), "registered 2");
  child_proc killed = spawn({CLIENT, "GAMMA", "wait", "1:1"});
  ASSERT_EQ(read_line(killed), "registered 3");
  EXPECT_EQ(vk_task_registered(me, me), 1);
  EXPECT_EQ(vk_task_registered(me, 2), 1);
  EXPECT_EQ(vk_task_registered(me, 3), 1);
  for (int16_t none : {int16_t(0), int16_t(-1), int16_t(VK_MAX_TASKS + 1)}) EXPECT_EQ(vk_task_registered(me, none), 0) << none;

  ASSERT_EQ(run({CTL, "stop", "BETA"}), 0);
  EXPECT_EQ(wait_exit(leaver), 0);
  EXPECT_EQ(vk_task_registered(me, 2), 0);
  kill(killed.pid, SIGKILL);
  EXPECT_EQ(wait_exit(killed), 128 + SIGKILL);
  EXPECT_TRUE(eventually([&] { return vk_task_registered(me, 3) == 0; }));
  EXPECT_EQ(vk_task_registered(me, 1), 1);

  // Only a registered task of this process may ask.
  EXPECT_EQ(vk_task_registered(2, 1), -1);
  EXPECT_EQ(vk_leave(me), 0);
  EXPECT_EQ(vk_task_registered(me, 1), -1);
  vk_detach();
}

TEST_F(KernelServerTest, MessagesGoBothWaysBetweenProcessesInOrder) {
  ASSERT_EQ(vk_attach(segment.c_str()), 0);
  int16_t me = vk_register("ALPHA", "test process");
  ASSERT_EQ(me, 1);
  child_proc echo = spawn({CLIENT, "BETA", "echo", "5:2"});
  ASSERT_EQ(read_line(echo), "registered 2");
  const vk_ref requests{5, 2}, replies{5, 1};
  for (uint32_t id = 1; id <= 3; ++id) {
    std::string body = "request " + std::to_string(id);
    mbx_msg m;
    m.body = body.data();
    m.length = uint16_t(body.size());
    m.reply = replies;
    m.code = 7;
    m.id = id;
    ASSERT_EQ(vk_send(me, 2, requests, &m), 0);
  }
  for (uint32_t id = 1; id <= 3; ++id) {
    char buf[64];
    mbx_msg m;
    m.body = buf;
    m.size = sizeof buf;
    while (vk_mbx_take(me, replies, &m) != 0) {
      ASSERT_EQ(vk_last_error(me), VK_E_EMPTY);
      int index;
      vk_value v;
      ASSERT_EQ(vk_wait(me, &replies, 1, &index, &v), 0);
    }
    EXPECT_EQ(m.id, id);
    EXPECT_EQ(m.sender, 2);
    EXPECT_EQ(std::string(buf, m.length), "request " + std::to_string(id));
  }
  ASSERT_EQ(run({CTL, "stop", "BETA"}), 0);
  EXPECT_EQ(wait_exit(echo), 0);
  EXPECT_EQ(vk_leave(me), 0);
  vk_detach();
}

// Quick ping-pongs between two processes, with the wait's spin before sleeping forced off and on:
// every answer comes back whole and in order, and none waits for the sleep's re-check period, as a
// lost wake-up would. A few such waits are let pass for a machine too loaded to schedule either side.
TEST_F(KernelServerTest, QuickPingPongsLoseNoMessageAndNoWakeWithOrWithoutTheSpin) {
  for (const char* spin : {"0", "1"}) {
    SCOPED_TRACE(std::string("VQKERNEL_SPIN=") + spin);
    setenv("VQKERNEL_SPIN", spin, 1);
    child_proc echo = spawn({CLIENT, "BETA", "echo", "5:2"});
    ASSERT_EQ(read_line(echo), "registered 2");
    child_proc ping = spawn({CLIENT, "ALPHA", "ping", "2", "5:2", "5:1", "20000"});
    unsetenv("VQKERNEL_SPIN");
    ASSERT_EQ(read_line(ping), "registered 1");
    const std::string done = read_line(ping, 120000);
    long n = -1, slow = -1;
    ASSERT_EQ(std::sscanf(done.c_str(), "done %ld slow %ld", &n, &slow), 2) << done;
    EXPECT_EQ(n, 20000);
    EXPECT_LE(slow, 2);
    EXPECT_EQ(wait_exit(ping), 0);
    ASSERT_EQ(run({CTL, "stop", "BETA"}), 0);
    EXPECT_EQ(wait_exit(echo), 0);
  }
}

TEST_F(KernelServerTest, ControlToolReadsWritesAndLists) {
  struct stat st;
  ASSERT_EQ(stat(("/dev/shm" + segment).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(run({CTL, "write", "3:20", "pump 4 running"}), 0);
  EXPECT_EQ(run({CTL, "write", "1:1", "-7"}), 0);
  std::string out;
  EXPECT_EQ(run({CTL, "read", "3:20", "1:1", "5:1"}, &out), 0);
  EXPECT_EQ(out, "3:20 message pump 4 running\n1:1 analog -7\n5:1 mailbox 0\n");
  EXPECT_NE(run({CTL, "read", "9:9"}), 0);
  EXPECT_NE(run({CTL, "write", "1:1", "abc"}), 0);
  EXPECT_EQ(run({CTL, "mailboxes"}, &out), 0);
  EXPECT_NE(out.find("5:2"), std::string::npos);
  EXPECT_EQ(out.find("1:1 "), std::string::npos);
  EXPECT_EQ(run({CTL, "tasks"}, &out), 0);
  EXPECT_NE(out.find("GAMMA"), std::string::npos);
  // A task the kernel does not know is named so, neither running nor staying registered.
  for (const char* command : {"stop", "wait-leave"}) {
    EXPECT_EQ(run({CTL, command, "NOBODY"}, &out, true), 1) << command;
    EXPECT_EQ(out, "vq_kernelctl: no task NOBODY\n") << command;
  }
  // The tick timer drives its tag.
  EXPECT_TRUE(eventually([&] {
    run({CTL, "read", "1:10"}, &out);
    return out != "1:10 long 0\n" && !out.empty();
  }));
}

TEST_F(KernelServerTest, StoppingTheServerEndsWaitsAndRemovesTheSegment) {
  child_proc waiter = spawn({CLIENT, "ALPHA", "wait", "1:1"});
  ASSERT_EQ(read_line(waiter), "registered 1");
  EXPECT_EQ(stop_server(), 0);
  EXPECT_EQ(read_line(waiter), "kernel gone");
  EXPECT_EQ(wait_exit(waiter), 3);
  errno = 0;
  EXPECT_LT(shm_open(segment.c_str(), O_RDWR, 0), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(run({CTL, "tasks"}), 0);
}

TEST_F(KernelServerTest, AKilledServersSegmentIsRemovedByTheTearDown) {
  ASSERT_EQ(kill(server.pid, SIGKILL), 0);
  EXPECT_EQ(wait_exit(server), 128 + SIGKILL);
  server.pid = -1;
  struct stat st {};
  ASSERT_EQ(stat(("/dev/shm" + segment).c_str(), &st), 0) << "a killed server cannot remove its segment";
  TearDown();  // run here so that its work can be seen; gtest's own call after the test finds nothing
  EXPECT_NE(stat(("/dev/shm" + segment).c_str(), &st), 0);
}

TEST_F(KernelServerTest, ASecondServerOnALiveSegmentIsRefused) {
  std::string out;
  EXPECT_EQ(run({"vq_kernel_server", "--config", dir + "/kernel.json", "--segment", segment}, &out), 1);
  EXPECT_EQ(run({CTL, "tasks"}), 0) << "the first server's segment is untouched";
}
