// Checks of a data file against its production index (see table_check_fixture.h).
#include "tests/platform/xbase/table_check_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/xbase/mdx_key.h"
#include "platform/xbase/mdx_table.h"
#include "tests/support/run_command.h"

namespace {

using Entry = std::pair<std::vector<uint8_t>, uint32_t>;

// Copies each entry the walk hands over as tag.key_len key bytes and its record number, in the
// order the walk visits them, so the result can be compared whole against the expected list.
std::vector<Entry> walk(XbaseIndex& ix, const XbaseTag& tag) {
  std::vector<Entry> got;
  mdx_walk(*ix.file, tag.slot, [&](const uint8_t* k, uint32_t r) {
    got.push_back({std::vector<uint8_t>(k, k + tag.key_len), r});
    return true;
  });
  return got;
}

}  // namespace

std::string index_disagreement(XbaseData* d) {
  XbaseIndex* ix = xbase_index(d);
  // With no index open there is nothing to disagree with, so the answer is the same empty string
  // as agreement.
  if (!ix) return "";
  std::string out;
  std::vector<char> rec(size_t(xbase_record_width(d)));
  const long count = xbase_record_count(d);
  for (auto& tag : ix->tags) {
    // A damaged tree is noted but the tag is still walked and compared below, so both lines can
    // appear for one tag.
    if (mdx_check(*ix->file, tag->slot) != 0) out += tag->name + ": tree damaged\n";
    std::vector<Entry> want;
    for (long r = 1; r <= count; ++r) {
      // An unreadable record ends the whole check at once, keeping what earlier tags already found
      // and adding this line.
      if (dbf_read_record(*d, r, rec.data()) != 0) return out + "record " + std::to_string(r) + " unreadable\n";
      std::vector<uint8_t> key;
      int rc = 0;
      // Records for which mdx_record_key answers false get no entry; the result code rc is not
      // looked at.
      if (mdx_record_key(*tag, rec.data(), key, rc)) want.push_back({key, uint32_t(r)});
    }
    const char type = tag->key_type;
    // Orders the expected entries as the tree should hold them: by key under the tag's key type,
    // and equal keys by record number, so records 7 and 3 with the same key give (key, 3) before
    // (key, 7).
    std::sort(want.begin(), want.end(), [type](const Entry& a, const Entry& b) {
      int c = mdx_key_compare(type, a.first.data(), b.first.data(), a.first.size());
      return c != 0 ? c < 0 : a.second < b.second;
    });
    const std::vector<Entry> got = walk(*ix, *tag);
    // Comparing the whole vectors catches a wrong count, key, record number or order at once,
    // though the message reports only the two counts.
    if (got != want)
      out += tag->name + ": " + std::to_string(got.size()) + " entries for " + std::to_string(want.size()) +
             " keys of live records, or out of order\n";
  }
  return out;
}

std::string tag_listing(XbaseData* d, const std::string& name) {
  XbaseIndex* ix = xbase_index(d);
  XbaseTag* tag = ix ? xbase_tag(d, name) : nullptr;
  if (!tag) return "";
  std::string out;
  for (auto& [k, r] : walk(*ix, *tag)) {
    std::string key(k.begin(), k.end());
    while (!key.empty() && key.back() == ' ') key.pop_back();
    out += key + " " + std::to_string(r) + "\n";
  }
  return out;
}

std::map<std::string, std::string> outside_reader_by_file(const std::string& command) {
  int status = 0;
  std::string all = run_command(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << all;
  std::map<std::string, std::string> by_file;
  std::istringstream in(all);
  std::string line, file;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) == 0) file = line.substr(3);
    else by_file[file] += line + "\n";
  }
  return by_file;
}
