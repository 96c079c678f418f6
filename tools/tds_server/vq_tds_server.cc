// vq_tds_server: a TDS 5.0 server on SQLite for trying and testing the Sybase historian without a
// database server: loopback only, one SQLite file per database in a directory, logins checked,
// a thread per connection. Prints its port on the first line of standard output; with --pid-file,
// keeps its pid in that file while it runs and removes the file when it stops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/tds_server/tds_connection.h"
#include "tools/tool_usage.h"

namespace {

// Set by the signal handler and read by the accept loop, which sees it within one 200 ms poll
// wait.
volatile sig_atomic_t g_stop = 0;

// Only stores to a sig_atomic_t, which is all the loop needs to stop on SIGTERM or SIGINT.
void on_signal(int) { g_stop = 1; }

// Splits at the first colon, so the user name cannot hold a colon but the password can: "ann:a:b"
// gives user "ann" with password "a:b". An empty user is refused, while an empty password is kept.
// A repeated user replaces the earlier password.
bool add_login(tds_server& server, const std::string& pair) {
  size_t colon = pair.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  server.logins[pair.substr(0, colon)] = pair.substr(colon + 1);
  return true;
}

bool create_database(const tds_server& server, const std::string& name) {
  // Only letters, digits and underscores are allowed, so the name cannot reach outside the
  // directory through a slash or a dot.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  sqlite3* db = nullptr;
  // SQLITE_OPEN_CREATE leaves an existing file as it is, so a database named twice, or one made in
  // an earlier run, is only opened. The WAL journal mode stays set in the file.
  bool ok = sqlite3_open_v2((server.dir + "/" + name + ".db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK;
  // Runs even when the open failed, because sqlite3_open_v2 may still hand back a handle that must
  // be released.
  sqlite3_close(db);
  return ok;
}

// The pid file names this process while it runs; a file that names another process by then (a
// server started after this one on the same directory) is left to that one.
bool write_pid_file(const std::string& path) {
  std::ofstream out(path, std::ios::trunc);
  out << ::getpid() << '\n';
  // Success is judged after the flush, so a write error shows here rather than being lost when the
  // stream closes.
  return static_cast<bool>(out.flush());
}

void remove_pid_file(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  // Removes the file only when it still holds this process's pid.
  if (in >> pid && pid == ::getpid()) std::remove(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"TDS 5.0 server on SQLite, for trying and testing (not a production database)"};
  tds_server server;
  int port = 0;
  std::vector<std::string> databases, logins, faults;
  std::string users_file, fault_file, pid_file;
  app.add_option("--port", port, "TCP port on 127.0.0.1 (0: an ephemeral one)");
  app.add_option("--dir", server.dir, "database directory: one NAME.db per database")->required();
  app.add_option("--database", databases, "create this database when missing (repeatable); master always exists");
  app.add_option("--default-database", server.default_database, "the database of a new login");
  app.add_option("--login", logins, "USER:PASSWORD of an accepted login (repeatable)");
  app.add_option("--users", users_file, "file of USER:PASSWORD lines");
  app.add_option("--fault", faults, "a fault to inject (repeatable; see the fault lines)");
  app.add_option("--fault-file", fault_file, "file of fault lines, read again whenever it changes");
  app.add_option("--server-name", server.name, "server name in messages");
  app.add_flag("--trace", server.trace, "write each request's text to standard error");
  app.add_option("--busy-ms", server.busy_ms, "how long a statement waits for another session's lock");
  app.add_option("--pid-file", pid_file, "file that holds the server's pid while it runs (removed when it stops)");
  // tool_parse returns -1 when the tool goes on.
  if (int code = tool_parse(app, argc, argv); code >= 0) return code;

  for (const std::string& l : logins)
    if (!add_login(server, l)) return std::fprintf(stderr, "vq_tds_server: --login wants USER:PASSWORD\n"), 2;
  if (!users_file.empty()) {
    std::ifstream in(users_file);
    if (!in) return std::fprintf(stderr, "vq_tds_server: cannot read %s\n", users_file.c_str()), 2;
    std::string line;
    while (std::getline(in, line)) {
      // Lines ending in CRLF are read like LF lines.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      if (!add_login(server, line)) return std::fprintf(stderr, "vq_tds_server: %s: bad line\n", users_file.c_str()), 2;
    }
  }
  if (server.logins.empty()) return std::fprintf(stderr, "vq_tds_server: no login given (--login or --users)\n"), 2;
  std::string why;
  // The environment's faults come first, and each --fault is appended after a newline, so every
  // one arrives as its own line.
  std::string env_faults = std::getenv("VQTDS_FAULTS") ? std::getenv("VQTDS_FAULTS") : "";
  for (const std::string& f : faults) env_faults += "\n" + f;
  if (!tds_faults_add(server.faults, env_faults, why))
    return std::fprintf(stderr, "vq_tds_server: fault %s\n", why.c_str()), 2;
  server.faults.file = fault_file;
  // master and the default database are created on every start; a name listed twice is only opened
  // again.
  databases.push_back("master");
  databases.push_back(server.default_database);
  for (const std::string& d : databases)
    if (!create_database(server, d))
      return std::fprintf(stderr, "vq_tds_server: cannot create database %s in %s\n", d.c_str(), server.dir.c_str()), 1;

  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With port 0 the kernel picks a free port; getsockname below reads the one it chose.
  addr.sin_port = htons(uint16_t(port));
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 64) != 0)
    return std::perror("vq_tds_server: bind"), 1;
  socklen_t len = sizeof addr;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Ignoring SIGPIPE makes a write to a closed peer fail with an error instead of ending the whole
  // server.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  // Written before the port, which tells a waiting script the server is up.
  if (!pid_file.empty() && !write_pid_file(pid_file)) {
    std::fprintf(stderr, "vq_tds_server: cannot write %s\n", pid_file.c_str());
    ::close(lfd);
    return 1;
  }
  // Flushed at once, because a script reading this pipe waits for the port line.
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  while (!g_stop) {
    pollfd p{lfd, POLLIN, 0};
    // The 200 ms timeout bounds how long a stop signal goes unnoticed; a poll interrupted by that
    // signal also lands here.
    if (::poll(&p, 1, 200) <= 0) continue;
    int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0) continue;
    // Sends small reply packets without the Nagle delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Each connection runs on a detached thread that shares server by reference.
    std::thread(tds_serve_connection, std::ref(server), fd).detach();
  }
  ::close(lfd);
  if (!pid_file.empty()) remove_pid_file(pid_file);
  return 0;
}
