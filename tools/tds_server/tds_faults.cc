// Fault lines and their matching against requests.
#include "tools/tds_server/tds_faults.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/tds_server/tds_sql.h"

namespace {

// Splits "kind a=b c="d e"" into the kind and its pairs.
bool split_pairs(const std::string& line, std::string& kind, std::vector<std::pair<std::string, std::string>>& out) {
  // i walks the line. The kind is its first blank-delimited word, and pairs follow; answer
  // match="select 1" times=2 gives the kind answer and the pairs (match, select 1) and (times, 2).
  size_t i = 0;
  auto blanks = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  blanks();
  while (i < line.size() && line[i] != ' ' && line[i] != '\t') kind += line[i++];
  for (;;) {
    blanks();
    if (i >= line.size()) return true;
    // A key runs from i to the next '=' even across blanks, so "a b=c" yields the key "a b".
    size_t eq = line.find('=', i);
    if (eq == std::string::npos) return false;
    std::string key = line.substr(i, eq - i), value;
    i = eq + 1;
    // A quoted value ends at the next double quote and has no escape, so it cannot contain one.
    if (i < line.size() && line[i] == '"') {
      size_t e = line.find('"', i + 1);
      if (e == std::string::npos) return false;
      value = line.substr(i + 1, e - i - 1);
      i = e + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') value += line[i++];
    }
    out.emplace_back(key, value);
  }
}

// Called with f.mu held, from both tds_faults_check and tds_faults_cut.
void reload_file(tds_faults& f) {
  if (f.file.empty()) return;
  struct stat st;
  // A file that cannot be stat'ed leaves the current list in place.
  if (stat(f.file.c_str(), &st) != 0) return;
  // File times are coarse: a file replaced within the same tick is told by its inode or size.
  if (st.st_mtim.tv_sec == f.file_mtime && st.st_mtim.tv_nsec == f.file_nsec && st.st_ino == f.file_inode &&
      st.st_size == f.file_size)
    return;
  // The stamp is recorded before the file is read, so a file with a bad line is not re-read until
  // it changes again.
  f.file_mtime = st.st_mtim.tv_sec;
  f.file_nsec = st.st_mtim.tv_nsec;
  f.file_inode = st.st_ino;
  f.file_size = st.st_size;
  std::ifstream in(f.file);
  std::stringstream text;
  text << in.rdbuf();
  // The file holds the whole list: what it held before is replaced.
  f.list.clear();
  std::string why;
  // Parsing stops at the first bad line: the faults before it stay in the list and the reason is
  // dropped.
  tds_faults_add(f, text.str(), why);
}

}  // namespace

bool tds_fault_parse(const std::string& line, tds_fault& out, std::string& why) {
  std::string kind;
  std::vector<std::pair<std::string, std::string>> pairs;
  // The comma expression stores the reason, then returns false.
  if (!split_pairs(line, kind, pairs)) return why = "unclosed quote or pair without '='", false;
  if (kind == "drop") out.kind = tds_fault::DROP;
  else if (kind == "delay") out.kind = tds_fault::DELAY;
  else if (kind == "answer") out.kind = tds_fault::ANSWER;
  else if (kind == "cut") out.kind = tds_fault::CUT;
  else return why = "unknown fault kind '" + kind + "'", false;
  for (auto& [k, v] : pairs) {
    long n = std::strtol(v.c_str(), nullptr, 10);
    if (k == "packet") out.packet = uint64_t(n);
    else if (k == "rows") out.rows = n;
    else if (k == "match") out.match = tsql_lower(v);
    else if (k == "ms") out.ms = int(n);
    else if (k == "number") out.number = int(n);
    else if (k == "severity") out.severity = int(n);
    else if (k == "state") out.state = int(n);
    else if (k == "text") out.text = v;
    else if (k == "value") out.value = v;
    else if (k == "times") out.times = n;
    else if (k == "status") out.has_status = true, out.status = int32_t(n);
    else if (k == "env") {
      // The four names map to ENVCHANGE types 1 to 4; any other value is refused.
      out.env = v == "database" ? 1 : v == "language" ? 2 : v == "charset" ? 3 : v == "packetsize" ? 4 : 0;
      if (!out.env) return why = "unknown env '" + v + "'", false;
    } else {
      return why = "unknown key '" + k + "'", false;
    }
  }
  if (out.kind == tds_fault::DROP && !out.packet && out.match.empty()) return why = "drop needs packet or match", false;
  if (out.kind == tds_fault::ANSWER && out.match.empty()) return why = "answer needs match", false;
  // A negative row count is refused; rows left out keeps its default of 0.
  if (out.kind == tds_fault::CUT && (out.match.empty() || out.rows < 0)) return why = "cut needs match and rows", false;
  return true;
}

bool tds_faults_add(tds_faults& f, const std::string& lines, std::string& why) {
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and '#' comments are skipped, and a CRLF line loses its '\r' before parsing.
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos || line[b] == '#') continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    tds_fault x;
    // The reason is prefixed with the offending line; the lines before it are already in f.
    if (!tds_fault_parse(line, x, why)) return why = line + ": " + why, false;
    f.list.push_back(std::move(x));
  }
  return true;
}

tds_fault_hit tds_faults_check(tds_faults& f, uint64_t packets, const std::string& request) {
  std::lock_guard<std::mutex> lock(f.mu);
  reload_file(f);
  tds_fault_hit hit;
  std::string lower = tsql_lower(request);
  for (tds_fault& x : f.list) {
    // A times of 0 means used up. Cut faults are handled only by tds_faults_cut.
    if (x.times == 0 || x.kind == tds_fault::CUT) continue;
    bool applies = false;
    // A packet drop applies by the count alone. Any other fault needs request text, and an empty
    // match then applies to every request.
    if (x.kind == tds_fault::DROP && x.packet) applies = packets == x.packet;
    else if (!request.empty()) applies = x.match.empty() || lower.find(x.match) != std::string::npos;
    if (!applies) continue;
    // A count of -1 never runs down.
    if (x.times > 0) --x.times;
    // Every applicable fault applies and is consumed at once: two delay ms=100 lines give 200 ms,
    // but only the first answer in list order is kept, though later ones still lose a count.
    if (x.kind == tds_fault::DROP) hit.drop = true;
    if (x.kind == tds_fault::DELAY) hit.delay_ms += x.ms;
    if (x.kind == tds_fault::ANSWER && !hit.answer) hit.answer = true, hit.answer_with = x;
  }
  return hit;
}

bool tds_faults_cut(tds_faults& f, const std::string& statement, tds_fault& cut) {
  std::lock_guard<std::mutex> lock(f.mu);
  reload_file(f);
  const std::string lower = tsql_lower(statement);
  for (tds_fault& x : f.list) {
    // match was lowered when parsed, so both sides compare in lower case; only the first armed cut
    // is taken and consumed.
    if (x.times == 0 || x.kind != tds_fault::CUT || lower.find(x.match) == std::string::npos) continue;
    if (x.times > 0) --x.times;
    cut = x;
    return true;
  }
  return false;
}
