// Starting and ending a test's own vq_tds_server.
#include "tests/support/tds_server_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

bool tds_server_spawn(const std::string& program, const std::vector<std::string>& args,
                      const std::string& error_log, const std::string& conf, pid_t* pid, int* port,
                      std::string* error) {
  int out[2];
  if (pipe(out) != 0) {
    *error = "no pipe";
    return false;
  }
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  *pid = fork();
  if (*pid == 0) {
    // The server's standard output goes to the pipe, whose first line is read below as the port.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (!error_log.empty())
      if (std::FILE* f = std::fopen(error_log.c_str(), "w")) dup2(fileno(f), 2);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // If execv fails the child exits with 127, the parent reads end of file and reports no port.
    _exit(127);
  }
  close(out[1]);
  char line[32] = {};
  size_t n = 0;
  // Reads one byte at a time and stops at the newline, so at most 31 characters are taken and the
  // zeroed buffer stays terminated.
  while (n + 1 < sizeof line) {
    const ssize_t got = read(out[0], line + n, 1);
    if (got <= 0 || line[n] == '\n') break;
    ++n;
  }
  close(out[0]);
  *port = std::atoi(line);
  if (*port <= 0) {
    *error = "the server printed no port (" + program + ")";
    return false;
  }
  std::ofstream(conf) << "[VQTDS]\n\thost = 127.0.0.1\n\tport = " << *port << "\n\ttds version = 5.0\n";
  return true;
}

void tds_server_end(pid_t* pid) {
  if (*pid > 0) {
    // The process gets SIGTERM and is then waited for so that it is reaped; pid becomes -1, so a
    // second call does nothing.
    kill(*pid, SIGTERM);
    waitpid(*pid, nullptr, 0);
  }
  *pid = -1;
}
