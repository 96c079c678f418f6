// The crash test's journal and its key model (see crash_journal.h).
#include "tests/crash/crash_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

// Opened for appending, so a run after a kill adds its lines after those of earlier runs; a
// journal that cannot be opened ends the process with status 1.
crash_journal::crash_journal(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

crash_journal::~crash_journal() {
  if (fd_ >= 0) ::close(fd_);
}

// A short write also ends the process, so no step goes on that the journal fails to record.
void crash_journal::note(char what, long a, long b) {
  const std::string line = std::string(1, what) + " " + std::to_string(a) + " " + std::to_string(b) + "\n";
  if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::perror("journal");
    std::exit(1);
  }
}

key_model journal_read(const std::string& path) {
  key_model m;
  std::ifstream in(path);
  std::string line;
  // Reversed ranges and keys outside 1..100000000 are ignored; flags grows to high + 1 entries and
  // is OR-ed, so a key keeps every mark. Example: "s 5 100" marks keys 5 to 104 as sent.
  auto mark = [&m](long low, long high, uint8_t flag) {
    if (low < 1 || high < low || high > 100000000) return;
    if (static_cast<long>(m.flags.size()) <= high) m.flags.resize(high + 1, 0);
    for (long k = low; k <= high; ++k) m.flags[k] |= flag;
  };
  while (std::getline(in, line)) {
    // A last line without its newline sets eof in getline and is left out.
    if (in.eof()) break;  // no newline: torn by the kill
    std::istringstream s(line);
    char what = 0;
    long a = 0, b = 0;
    // Lines that do not parse as a letter and two numbers are skipped.
    if (!(s >> what >> a >> b)) continue;
    switch (what) {
      case 's': mark(a, a + b - 1, KEY_SENT); break;
      case 'a': mark(a, a + b - 1, KEY_ACKED); break;
      case 'd':
      case 'q': mark(a, b, KEY_DELETE_SENT); break;
      case 'D':
      case 'Q': mark(a, b, KEY_DELETED); break;
      default: break;
    }
  }
  return m;
}

std::vector<std::string> journal_check(const key_model& model, const std::map<long, int>& live, const std::string& table) {
  std::vector<std::string> faults;
  auto fault = [&](long key, const std::string& what) {
    // Only the first 8 faults are kept.
    if (faults.size() < 8) faults.push_back(table + ": key " + std::to_string(key) + " " + what);
  };
  for (const auto& [key, copies] : live) {
    // A key beyond the model reads as no flags, so it faults as never sent.
    const uint8_t f = key > 0 && key < static_cast<long>(model.flags.size()) ? model.flags[key] : 0;
    if (copies > 1) fault(key, "is there " + std::to_string(copies) + " times");
    else if (!(f & KEY_SENT)) fault(key, "was never sent");
    else if (f & KEY_DELETED) fault(key, "is there after its deletion was acknowledged");
  }
  // Acknowledged keys with no delete sent or acknowledged must be live.
  for (long key = 1; key < static_cast<long>(model.flags.size()); ++key) {
    const uint8_t f = model.flags[key];
    if ((f & KEY_ACKED) && !(f & (KEY_DELETE_SENT | KEY_DELETED)) && !live.count(key))
      fault(key, "was acknowledged and is missing");
  }
  return faults;
}
