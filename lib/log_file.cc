// The daily log file: opening, lines, rotation at a change of date and the purge of old files.
#include "lib/log_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/clock_text.h"
#include "lib/path_obj.h"
#include "platform/os/os.h"

namespace {

constexpr const char* k_log_dir = "{VQAPP}/{VQNAME}/{VQDOMAIN}/{VQUSER}/log";
constexpr std::size_t k_max_path = 255;
constexpr int k_keep_days = 7;

struct log_state {
  std::FILE* file = nullptr;
  std::string name;  // prefix, YYMMDD, ".log"; the prefix alone before the first open
  std::string path;
  bool first_line = false;
  // A failure that repeats (a database outage fails every request alike) would fill the disk: a
  // run of one line, or of the last few lines in turn, is counted instead, and the count is
  // written as one line before another line (one of log_write's or a direct one of
  // log_line_file's), at the close, at a change of file, or with a repeat a minute or more after
  // the first.
  std::vector<std::string> recent;
  unsigned long long repeats = 0;
  std::size_t run_lines = 0;  // the last run_lines of recent are the lines the run repeats
  std::int64_t first_repeat_us = 0;  // os_monotonic_us
};
log_state g_log;
// The text log_time_text and log_date_text return, shared by both: valid until the next call of
// either. Apart from log_state, which a close empties.
struct log_stamp {
  char text[16];
};
log_stamp g_stamp;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string prefix_of(const char* name) {
  std::string p;
  for (int i = 0; i < 2 && name && name[i]; ++i) p += lower(name[i]);
  return p;
}

std::string today6() { return log_date_text(6); }

// The log directory as a path object; none when a placeholder is empty or missing, or a text
// does not fit, since a cut or collapsed path would put the log somewhere else.
path_obj* log_directory() {
  char expanded[k_max_path + 1];
  if (env_expand(k_log_dir, expanded, sizeof expanded, true) < 0) return nullptr;
  path_obj* dir = path_new();
  if (dir == nullptr) return nullptr;
  path_set_dir(dir, expanded);
  if (dir->cut) {
    path_free(dir);
    return nullptr;
  }
  return dir;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only <prefix><six digits>.log is a log file of ours.
bool own_log_name(const char* name, const std::string& prefix) {
  if (std::strlen(name) != 12 || lower(name[0]) != prefix[0] || lower(name[1]) != prefix[1]) return false;
  for (int i = 2; i < 8; ++i)
    if (!is_digit(name[i])) return false;
  return name[8] == '.' && lower(name[9]) == 'l' && lower(name[10]) == 'o' && lower(name[11]) == 'g';
}

void purge(const std::string& prefix) {
  if (prefix.size() != 2) return;
  path_obj* dir = log_directory();
  if (dir == nullptr) return;
  int today = log_day_number(today6().c_str());
  path_set_pattern(dir, (prefix + "*.log").c_str());
  if (path_find_first(dir) == 0) {
    do {
      if (dir->kind != 0 || !own_log_name(dir->name, prefix)) continue;
      int day = log_day_number(dir->name + 2);
      if (today > day && today - day > k_keep_days) path_delete(dir);  // a failure leaves the file
    } while (path_find_next(dir) == 0);
  }
  path_find_close(dir);
  path_free(dir);
}

int two_digits(const char* s) {
  int v = 0;
  for (int i = 0; i < 2 && is_digit(s[i]); ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

int log_day_number(const char* yymmdd) {
  static const int k_month_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (yymmdd == nullptr) return 0;
  std::size_t len = strnlen(yymmdd, 6);
  char f[7] = {};
  std::memcpy(f, yymmdd, len);
  int yy = two_digits(f);
  int mm = len >= 4 ? two_digits(f + 2) : 0;
  int dd = 0;
  for (const char* d = yymmdd + (len >= 4 ? 4 : len); is_digit(*d) && dd < 100000; ++d) dd = dd * 10 + (*d - '0');
  int year_part = ((yy < 94 ? yy + 100 : yy) - 94) * 365;
  int month_part = 0;
  for (int m = 1; m < mm && m <= 12; ++m) month_part += k_month_days[m - 1];  // MM above 12 counts 12 months
  return year_part + month_part + dd;
}

const char* log_time_text() {
  clock_text(g_stamp.text);
  return g_stamp.text;
}

const char* log_date_text(int length) {
  date_text_ymd(g_stamp.text, length == 6 ? 6 : 8);
  return g_stamp.text;
}

namespace {

// How many of the last lines a repeat is looked for among, and how long a count may wait.
constexpr std::size_t k_recent_lines = 4;
constexpr std::int64_t k_repeat_wait_us = 60 * 1000000LL;

void write_line(const char* text) {
  std::fprintf(g_log.file, "%s : %s\n", log_time_text(), text);
  std::fflush(g_log.file);
}

// The count stands right under the lines it counts; what follows it is no repeat of them, so a
// line after it is written in full.
void write_repeat_count() {
  if (g_log.repeats == 0 || g_log.file == nullptr) return;
  const std::string line = "(" + std::to_string(g_log.repeats) + " more of the line" +
                           (g_log.run_lines > 1 ? "s" : "") + " above, not written)";
  g_log.repeats = 0;
  g_log.run_lines = 0;
  g_log.recent.clear();
  write_line(line.c_str());
}

// True when the line is a repeat that is only counted: the next line of the run in hand, or, with
// none, one of the last lines, which starts a run of the lines from it on.
bool counted_as_repeat(const std::string& line) {
  auto& recent = g_log.recent;
  if (g_log.repeats > 0) {
    const std::size_t first = recent.size() - g_log.run_lines;
    if (recent[first + g_log.repeats % g_log.run_lines] == line) {
      ++g_log.repeats;
      if (os_monotonic_us() - g_log.first_repeat_us >= k_repeat_wait_us) write_repeat_count();
      return true;
    }
    write_repeat_count();  // another line ends the run: it and those after it are written
  }
  const auto last = std::find(recent.rbegin(), recent.rend(), line);
  if (last != recent.rend()) {
    g_log.run_lines = static_cast<std::size_t>(last - recent.rbegin()) + 1;
    g_log.repeats = 1;
    g_log.first_repeat_us = os_monotonic_us();
    return true;
  }
  recent.push_back(line);
  if (recent.size() > k_recent_lines) recent.erase(recent.begin());
  return false;
}

}  // namespace

int log_open(const char* prefix) {
  std::string p = prefix_of(prefix);
  if (p.size() != 2) return 1;
  log_close();
  g_log.name = p;
  log_rotate(p.c_str());  // nothing open and no date in the name: only the purge
  std::string name = p + today6() + ".log";
  path_obj* dir = log_directory();
  if (dir == nullptr) return 1;
  int made = path_mkdirs(dir);
  path_set_name(dir, name.c_str());
  std::string path = path_native(dir);
  path_free(dir);
  if (made != 0 || path.size() > k_max_path) return 1;
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (f == nullptr) f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return 1;
  g_log.file = f;
  g_log.name = name;
  g_log.path = path;
  g_log.first_line = true;
  return 0;
}

void log_rotate(const char* name) {
  // the open log's own name carries the date; the argument only names the prefix to purge
  std::string today = today6();
  std::string n = name ? name : "";
  if (g_log.name.size() >= 8 && g_log.name.compare(2, 6, today) == 0) return;
  bool was_open = g_log.file != nullptr;
  write_repeat_count();
  if (was_open) {
    std::fclose(g_log.file);
    g_log.file = nullptr;
  }
  purge(prefix_of(n.c_str()));
  if (!was_open || g_log.name.size() < 8) return;
  std::string old_name = g_log.name;
  g_log.name.replace(2, 6, today);
  std::size_t dot = g_log.path.rfind('.');
  if (dot == std::string::npos || dot < 6) return;
  g_log.path.replace(dot - 6, 6, today);
  // appended to, never emptied: a file of today may already hold lines (a restart of the day)
  g_log.file = std::fopen(g_log.path.c_str(), "a");
  if (g_log.file == nullptr) return;
  g_log.first_line = true;
  g_log.recent.clear();  // the lines remembered are in the old file: none of them is above now
  log_write(("continued from " + old_name).c_str());
}


int log_write(const char* text) {
  if (g_log.file == nullptr) return 0;
  std::string today = today6();
  if (g_log.name.size() < 8 || g_log.name.compare(2, 6, today) != 0) {
    std::string name = g_log.name;
    log_rotate(name.c_str());
    if (g_log.file == nullptr) return 1;
  }
  const std::string line = text ? text : "";
  if (counted_as_repeat(line)) return 0;
  if (g_log.first_line) {
    std::fprintf(g_log.file, "%s ", log_date_text(8));
    g_log.first_line = false;
  }
  write_line(line.c_str());
  return 0;
}

void log_close() {
  write_repeat_count();
  if (g_log.file) std::fclose(g_log.file);
  g_log = log_state{};
}

std::FILE* log_file() { return g_log.file; }

std::FILE* log_line_file() {
  write_repeat_count();
  // a direct line stands between the lines remembered and the next one: a repeat of them is no
  // longer a repeat of the lines above
  g_log.recent.clear();
  return g_log.file;
}

const char* log_name() { return g_log.file ? g_log.name.c_str() : ""; }

const char* log_path() { return g_log.file ? g_log.path.c_str() : ""; }
