// The crash test's check of the database directory while no XBS_ARCV runs: every data file opens with
// the library and with python3-dbfread, and both read the same rows; every tag of every production
// index, walked by the library both ways and listed by index_dump, holds each live record once, only
// records of the file, in key order; in the clients' tables C<n> every row holds the values its key
// gives and the live keys agree with the client's journal.
//
//   crash_check DIR [TABLE=JOURNAL...]      exit 0 when every check held
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/crash/crash_journal.h"
#include "tests/platform/xbase/xbase_fixture.h"

namespace {

// Every check adds its findings here; main exits 1 when any was found.
std::vector<std::string> faults;

void fault(const std::string& what) {
  // At most 40 are kept, so one broken file cannot flood the report.
  if (faults.size() < 40) faults.push_back(what);
}

struct record {
  bool deleted = false;
  long key = 0;  // C<n> tables: K, V and T as the library reads them
  double value = 0;
  std::string text;
};

// Strips trailing blanks and zero bytes.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
  return s;
}

// A tag's key of each record, as the library evaluates the tag's expression.
struct tag_keys {
  char type = 0;
  std::vector<XbaseValue> keys;  // by record number - 1
};

bool key_less(const XbaseValue& a, const XbaseValue& b, char type) {
  // Character keys compare as text, all others by number; equal keys count as in order.
  return type == 'C' ? a.text < b.text : a.number < b.number;
}

// The entries of a tag in order, by record number: each live record once, only records of the
// file, keys never going down.
void check_entries(const std::string& who, const std::vector<long>& entries, const std::vector<record>& records,
                   const tag_keys& keys) {
  std::vector<int> seen(records.size(), 0);
  long twice = 0, disorder = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const long r = entries[i];
    // An entry outside 1..size cannot index seen, so checking this tag stops there.
    if (r < 1 || r > static_cast<long>(records.size())) {
      fault(who + ": an entry of record " + std::to_string(r) + " of " + std::to_string(records.size()));
      return;
    }
    // Only the first doubled record is named; twice counts them all.
    if (++seen[r - 1] == 2 && twice++ == 0) fault(who + ": record " + std::to_string(r) + " has two entries");
    // Each entry's key is compared with the previous entry's key.
    if (i > 0 && key_less(keys.keys[r - 1], keys.keys[entries[i - 1] - 1], keys.type) && disorder++ == 0)
      fault(who + ": record " + std::to_string(r) + " out of key order");
  }
  long missing = 0, first = 0;
  for (size_t r = 0; r < records.size(); ++r)
    if (!records[r].deleted && seen[r] == 0 && missing++ == 0) first = static_cast<long>(r) + 1;
  if (missing > 0)
    fault(who + ": " + std::to_string(missing) + " live records have no entry, the first " + std::to_string(first) + " of " +
          std::to_string(records.size()));
  // The totals are reported only when more than one record was doubled or out of order.
  if (twice > 1 || disorder > 1)
    fault(who + ": " + std::to_string(twice) + " records with two entries, " + std::to_string(disorder) + " out of order");
}

std::vector<long> library_walk(XbaseData* d, XbaseTag* tag, int direction) {
  std::vector<long> out;
  xbase_tag_select(d, tag);
  int rc = direction > 0 ? xbase_top(d) : xbase_bottom(d);
  // The walk stops after record_count + 1 entries, so a walk that loops ends, and its extra entry
  // shows as a doubled record.
  for (; rc == 0 && out.size() <= static_cast<size_t>(xbase_record_count(d)); rc = xbase_skip(d, direction))
    out.push_back(xbase_recno(d));
  // Only a negative result is a fault; any other non-zero result ends the walk quietly.
  if (rc < 0) fault(std::string(xbase_path(d)) + " tag " + xbase_tag_name(tag) + ": the walk fails: " + last_xbase_error_text);
  xbase_tag_select(d, nullptr);
  // The backward walk is reversed so it can be compared with the forward one as it stands.
  if (direction < 0) std::reverse(out.begin(), out.end());
  return out;
}

// index_dump's entries of a tag: "KEY RECNO" a line; a numeric key is 12 bytes of any value.
std::vector<long> index_dump_entries(const std::string& mdx, const std::string& tag, char type,
                                     std::vector<std::string>* char_keys) {
  int status = 0;
  // stderr is folded into the output, so a failing run's message lands in the fault.
  const std::string out = run_command("index_dump --tag " + tag + " '" + mdx + "' 2>&1", &status);
  std::vector<long> entries;
  if (status != 0) {
    fault("index_dump " + mdx + " " + tag + ": " + out.substr(0, 200));
    return entries;
  }
  size_t at = 0;
  while (at < out.size()) {
    size_t key_end;
    // Character keys can hold blanks, so the key ends at the last blank of its line; other keys
    // have a fixed width, 8 for 'D' and 12 for the rest.
    if (type == 'C') {
      const size_t eol = out.find('\n', at);
      key_end = out.rfind(' ', eol);
      if (eol == std::string::npos || key_end == std::string::npos || key_end < at) break;
    } else {
      key_end = at + (type == 'D' ? 8 : 12);
    }
    const size_t eol = out.find('\n', key_end);
    // A blank must follow the key and the line must end, or the rest of the output is not read.
    if (key_end >= out.size() || out[key_end] != ' ' || eol == std::string::npos) {
      fault("index_dump " + mdx + " " + tag + ": an entry that does not read at byte " + std::to_string(at));
      break;
    }
    if (char_keys) char_keys->push_back(trimmed(out.substr(at, key_end - at)));
    // The record number follows the blank after the key.
    entries.push_back(std::atol(out.c_str() + key_end + 1));
    at = eol + 1;
  }
  return entries;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// python3-dbfread's rows ("L ..." live, "D ..." deleted, each in file order) against the library's.
void check_dbfread(const std::string& path, const std::vector<record>& records, bool client_table) {
  const std::string out = dbfread_dump(path);
  if (out.rfind("FAILED", 0) == 0) {
    fault("dbfread " + path + ": " + out.substr(0, 300));
    return;
  }
  std::vector<std::string> expect;
  // All live lines come first and then all deleted ones, each in file order, as the dbfread dump
  // lists them.
  for (char kind : {'L', 'D'})
    for (const record& r : records) {
      if (r.deleted != (kind == 'D')) continue;
      std::string line(1, kind);
      if (client_table) {
        char v[64];
        // One decimal: K 3 with V 1.5 and T "row 3" expects "L 3;1.5;'row 3'".
        std::snprintf(v, sizeof v, "%.1f", r.value);
        line += " " + std::to_string(r.key) + ";" + v + ";'" + r.text + "'";
      }
      expect.push_back(line);
    }
  std::vector<std::string> got;
  for (const std::string& line : lines_of(out)) {
    // Lines beginning "F " are skipped.
    if (line.rfind("F ", 0) == 0) continue;
    // Outside the client tables only the L or D letter is compared.
    got.push_back(client_table ? line : line.substr(0, 1));
  }
  if (got.size() != expect.size()) {
    fault("dbfread " + path + ": " + std::to_string(got.size()) + " records, the library reads " + std::to_string(expect.size()));
    return;
  }
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != expect[i]) {
      fault("dbfread " + path + ": \"" + got[i] + "\" where the library reads \"" + expect[i] + "\"");
      return;
    }
}

void check_table(XbaseSettings* settings, const std::filesystem::path& path, const std::string& journal) {
  // The file's stem is the table's name: C1.cdb gives C1.
  const std::string file = path.string(), table = path.stem().string();
  const bool client_table = !journal.empty();
  XbaseData* d = xbase_open(settings, file.c_str());
  if (!d) {
    fault(file + " does not open: " + last_xbase_error_text);
    xbase_error_code_swap(settings, 0);
    return;
  }
  const long count = xbase_record_count(d);
  std::vector<record> records;
  std::map<long, int> live;
  for (long n = 1; n <= count; ++n) {
    if (xbase_go(d, n) != 0) {
      fault(file + ": record " + std::to_string(n) + " does not read: " + last_xbase_error_text);
      break;
    }
    record r;
    r.deleted = xbase_deleted(d);
    if (client_table) {
      r.key = xbase_field_long(xbase_field(d, "K"));
      r.value = xbase_field_double(xbase_field(d, "V"));
      r.text = trimmed(xbase_field_text(xbase_field(d, "T")));
      // A client row must hold V = K * 0.5 and T "row K": K 4 needs V 2 and T "row 4".
      if (r.value != r.key * 0.5 || r.text != "row " + std::to_string(r.key))
        fault(file + ": record " + std::to_string(n) + " holds K " + std::to_string(r.key) + ", V " + std::to_string(r.value) + ", T \"" + r.text + "\"");
      // Live records are counted per key for journal_check.
      if (!r.deleted) ++live[r.key];
    }
    records.push_back(r);
  }
  if (client_table)
    for (const std::string& f : journal_check(journal_read(journal), live, table)) fault(f);
  check_dbfread(file, records, client_table);

  std::vector<std::string> tags;
  const std::string mdx = (path.parent_path() / (table + ".mdx")).string();
  // Tags are read only when the file has an index.
  for (XbaseTag* tag = xbase_index(d) ? xbase_tag_first(d) : nullptr; tag; tag = xbase_tag_next(d, tag)) {
    const std::string name = xbase_tag_name(tag), who = file + " tag " + name;
    tags.push_back(name);
    tag_keys keys;
    keys.type = xbase_tag_key_type(tag);
    XbaseExpr* expr = xbase_expr_parse(d, xbase_tag_expression(tag));
    if (!expr) {
      fault(who + ": its expression does not parse");
      continue;
    }
    // Keys are evaluated for every record, deleted ones too, so they can be looked up by record
    // number.
    for (long n = 1; n <= static_cast<long>(records.size()); ++n) {
      xbase_go(d, n);
      XbaseValue v;
      xbase_expr_eval(expr, &v);
      keys.keys.push_back(v);
    }
    xbase_expr_free(expr);
    const std::vector<long> forward = library_walk(d, tag, 1), backward = library_walk(d, tag, -1);
    check_entries(who + " (library)", forward, records, keys);
    // The backward walk, reversed, must give the same records in the same order.
    if (forward != backward) fault(who + ": the walk back does not meet the walk forward");
    std::vector<std::string> char_keys;
    // Key texts are collected only for character tags.
    const std::vector<long> dumped = index_dump_entries(mdx, name, keys.type, keys.type == 'C' ? &char_keys : nullptr);
    check_entries(who + " (index_dump)", dumped, records, keys);
    for (size_t i = 0; i < char_keys.size() && i < dumped.size(); ++i) {
      const long r = dumped[i];
      // index_dump's key must equal the library's, trailing blanks aside; only the first
      // difference is reported.
      if (r >= 1 && r <= static_cast<long>(keys.keys.size()) && char_keys[i] != trimmed(keys.keys[r - 1].text)) {
        fault(who + " (index_dump): key \"" + char_keys[i] + "\" for record " + std::to_string(r));
        break;
      }
    }
  }
  if (!tags.empty()) {
    int status = 0;
    // index_dump without --tag lists one tag name a line; both lists are sorted before comparing.
    std::vector<std::string> listed = lines_of(run_command("index_dump '" + mdx + "' 2>&1", &status));
    std::sort(listed.begin(), listed.end());
    std::sort(tags.begin(), tags.end());
    if (listed != tags) fault(mdx + ": index_dump lists other tags than the library");
  }
  if (xbase_close(d) != 0) fault(file + " does not close: " + last_xbase_error_text);
  xbase_error_code_swap(settings, 0);
  // Client tables report their number of live keys, other tables their record count.
  std::printf("crash_check: %s: %zu records, %zu live keys, %zu tags\n", table.c_str(), records.size(),
              client_table ? live.size() : records.size(), tags.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: crash_check DIR [TABLE=JOURNAL...]\n");
    return 2;
  }
  std::map<std::string, std::string> journals;
  // Arguments without '=' are ignored.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const size_t eq = a.find('=');
    if (eq != std::string::npos) journals[a.substr(0, eq)] = a.substr(eq + 1);
  }
  std::vector<std::filesystem::path> files;
  // Only .cdb files are checked, sorted by path.
  for (const auto& e : std::filesystem::directory_iterator(argv[1]))
    if (e.path().extension() == ".cdb") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  XbaseSettings settings;
  xbase_init(&settings);
  settings.lock_before_read = false;
  // A table named with a journal but with no .cdb file is a fault.
  for (const auto& [table, journal] : journals)
    if (std::find(files.begin(), files.end(), std::filesystem::path(argv[1]) / (table + ".cdb")) == files.end())
      fault(table + ".cdb is missing");
  for (const auto& f : files) {
    auto j = journals.find(f.stem().string());
    check_table(&settings, f, j == journals.end() ? "" : j->second);
  }
  xbase_shutdown(&settings);
  // What the library's recovery left besides the tables and their indexes (an empty file aside).
  for (const auto& e : std::filesystem::directory_iterator(argv[1]))
    if (e.path().extension() != ".cdb" && e.path().extension() != ".mdx" && e.file_size() > 0)
      std::printf("crash_check: a file left over: %s\n", e.path().c_str());
  // Faults go to stderr after all tables were checked; leftover files are printed but are no
  // faults.
  for (const std::string& f : faults) std::fprintf(stderr, "crash_check: %s\n", f.c_str());
  // Exits 1 when any fault was found, and 2 on a wrong command line.
  return faults.empty() ? 0 : 1;
}
