// Faults the server injects for tests: drop a connection at its n-th packet or at a request that
// matches, delay a reply, answer a request with a scripted message or environment change.
//
// A fault is one line: a kind, then key=value pairs (a value in double quotes may hold blanks):
//   drop packet=N [times=K]                 close the connection when it receives its N-th packet
//   drop match=TEXT [times=K]               close it when a request holding TEXT arrives
//   delay ms=M [match=TEXT] [times=K]       hold the reply M milliseconds (an attention ends it)
//   answer match=TEXT [number=N severity=S state=T text=...] [env=database|language|charset|packetsize
//          value=V] [status=R] [times=K]    answer with that message (and change) instead of running
//   cut rows=N match=TEXT [number=N severity=S state=T text=...] [times=K]
//                                           end the result of a statement that holds TEXT (in a
//                                           batch or a procedure) after N rows with that message
// times counts over the whole server; without it a fault stays armed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct tds_fault {
  enum kind_t { DROP, DELAY, ANSWER, CUT } kind = DROP;
  uint64_t packet = 0;  // drop at this packet of a connection (0: by match)
  int64_t rows = 0;     // a cut result's rows
  std::string match;    // part of the request text or procedure name, any case
  int ms = 0;
  int number = 0, severity = 16, state = 1;
  std::string text;
  int env = 0;  // ENVCHANGE type, 0 for none
  std::string value;
  bool has_status = false;
  int32_t status = 0;
  int64_t times = -1;  // -1: always
};

struct tds_faults {
  std::mutex mu;
  std::vector<tds_fault> list;
  std::string file;  // re-read when it changes
  time_t file_mtime = 0;
  long file_nsec = -1;
  ino_t file_inode = 0;
  off_t file_size = -1;
};

// Parses one fault line; false with a reason.
bool tds_fault_parse(const std::string& line, tds_fault& out, std::string& why);
// Adds the faults of a text of lines (blank lines and '#' comments skipped); false on a bad line.
bool tds_faults_add(tds_faults& f, const std::string& lines, std::string& why);

// What applies to one request: found a drop, a delay, an answer.
struct tds_fault_hit {
  bool drop = false;
  int delay_ms = 0;
  bool answer = false;
  tds_fault answer_with;
};
// The faults for a connection's packet count and a request's text (empty: none yet), each
// consumed once when it has a count.
tds_fault_hit tds_faults_check(tds_faults& f, uint64_t packets, const std::string& request);
// The cut for a statement of a request about to return rows, consumed once when it has a count;
// false when none applies.
bool tds_faults_cut(tds_faults& f, const std::string& statement, tds_fault& cut);
