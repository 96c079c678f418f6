// A real kernel server on its own segment for one test, and helpers that run the control tool and
// test clients as separate processes with pipes on their standard output.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct child_proc {
  pid_t pid = -1;
  int out = -1;        // read end of its standard output
  std::string pending; // read but not yet returned as a line
};

class KernelServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The server's configuration (JSON); a test of another task may give its own.
  virtual std::string config_json() const;

  // Starts a program of the build (VQ_BIN_DIR) with VQKERNEL_SEGMENT set to this test's segment.
  // with_errors: its standard error goes with its output.
  child_proc spawn(const std::vector<std::string>& args, bool with_errors = false);
  // The next line of its output without the newline; "" at end of output or after timeout_ms.
  std::string read_line(child_proc& c, int timeout_ms = 10000);
  // Its exit code (128 + signal when killed); -1 when it has not ended within timeout_ms (then killed).
  int wait_exit(child_proc& c, int timeout_ms = 10000);
  // Runs a program to its end; its whole output in *out (with its standard error: with_errors).
  int run(const std::vector<std::string>& args, std::string* out = nullptr, bool with_errors = false);
  // Stops the server with SIGTERM; its exit code.
  int stop_server();

  std::string segment;
  std::string dir;
  child_proc server;
};
