// The crash test's journal: what a client sent to XBS_ARCV and what XBS_ARCV acknowledged, one line a
// step, and the key model read back from it, against which the rows found after a kill are judged.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Lines: "s FIRST COUNT" before an EXEC of the keys FIRST.., "a FIRST COUNT" after its reply; "d LOW
// HIGH" before a DELETE of the key range, "D LOW HIGH" after its reply, "q" and "Q" the same for a
// PURGE; "i" and "I" around an index definition, "p" and "P" around a PACK (what was under way
// when the kill came).
class crash_journal {
 public:
  explicit crash_journal(const std::string& path);
  ~crash_journal();
  crash_journal(const crash_journal&) = delete;
  crash_journal& operator=(const crash_journal&) = delete;
  // One write of one whole line, made before the next request goes out: a kill of either process
  // leaves every line that was written complete.
  void note(char what, long a, long b);

 private:
  int fd_ = -1;
};

// Per key, what the journal says of it.
enum : uint8_t { KEY_SENT = 1, KEY_ACKED = 2, KEY_DELETE_SENT = 4, KEY_DELETED = 8 };

struct key_model {
  std::vector<uint8_t> flags;  // by key; key 0 is never used
  long next_key() const { return flags.empty() ? 1 : static_cast<long>(flags.size()); }
};

// The model of a journal (a missing file is an empty one; a torn last line is left out).
key_model journal_read(const std::string& path);

// What is wrong with the live rows found, by key and number of live copies: an acknowledged key
// (not deleted since) must be there once, a key whose deletion was acknowledged or that was never
// sent must be missing, any other key may be there at most once. At most a few lines.
std::vector<std::string> journal_check(const key_model& model, const std::map<long, int>& live, const std::string& table);
