// The production index beside its data file, through the library's interface: a model run of random
// appends, overwrites, deletes, recalls and packs checked against python3-dbfread and index_dump;
// unique clashes that change no byte; a failed rebuild that keeps the old index; seeks; the flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "platform/xbase/mdx_key.h"
#include "platform/xbase/mdx_table.h"
#include "tests/platform/xbase/xbase_fixture.h"

namespace {

const std::vector<XbaseFieldDef> kFields = {
    {"NAME", 'C', 8, 0}, {"AMOUNT", 'N', 8, 2}, {"DAY", 'D', 8, 0}, {"CODE", 'C', 6, 0}};
const std::vector<XbaseTagDef> kTags = {
    {"NAME", "NAME", "", 0, false},
    {"AMOUNT", "AMOUNT", "", 0, false},
    {"DAY", "DAY", "", 0, false},
    {"CODE", "CODE", "", E4UNIQUE, false},
    {"COMBO", "STR(AMOUNT,8,2)+DTOS(DAY)", "", 0, false},
};

// Predicts every tag from the rows python3-dbfread reads: "TAG key|recno" in key order.
const char* kPredict = R"(import sys, dbfread
class Numbered(dbfread.DBF):
    pos = 0
    def _skip_record(self, infile):
        self.pos += 1
        super()._skip_record(infile)
t = Numbered(sys.argv[1])
def number(items):
    t.pos += 1
    return (t.pos, dict(items))
t.recfactory = number
rows = [r for r in iter(t)]  # list(t) would count the records first, through _skip_record
def day(d): return d.toordinal() + 1721425 if d else 0
def amount(a): return a if a is not None else 0.0
keys = {
  'NAME': lambda r: r['NAME'].ljust(8),
  'AMOUNT': lambda r: amount(r['AMOUNT']),
  'DAY': lambda r: day(r['DAY']),
  'CODE': lambda r: r['CODE'].ljust(6),
  'COMBO': lambda r: ('%8.2f' % amount(r['AMOUNT'])) + (r['DAY'].strftime('%Y%m%d') if r['DAY'] else ' ' * 8),
}
show = {'AMOUNT': lambda k: '%.2f' % k, 'DAY': lambda k: '%d' % k}
for tag in ['NAME', 'AMOUNT', 'DAY', 'CODE', 'COMBO']:
    for k, n in sorted((keys[tag](r), n) for n, r in rows):
        print('%s %s|%d' % (tag, show.get(tag, str)(k), n))
)";

std::string run_python(const ScratchDir& dir, const std::string& script, const std::string& arg) {
  std::string file = dir.path("script.py");
  std::ofstream(file) << script;
  int status = 0;
  std::string out = run_command("/usr/bin/python3 " + file + " '" + arg + "' 2>&1", &status);
  return status == 0 ? out : "FAILED: " + out;
}

std::string show_key(char type, const uint8_t* k, size_t len) {
  char buf[64];
  if (type == 'N') {
    std::snprintf(buf, sizeof buf, "%.2f", mdx_bcd_to_double(std::span<const uint8_t, 12>(k, 12)));
    return buf;
  }
  if (type == 'D') {
    std::snprintf(buf, sizeof buf, "%.0f", mdx_date_key_value(std::span<const uint8_t, 8>(k, 8)));
    return buf;
  }
  return std::string(reinterpret_cast<const char*>(k), len);
}

// Every tag's entries, walked in the B-tree, in the predictor's form.
std::string walk_tags(XbaseData* d) {
  std::string out;
  mdx_index& f = *d->index->file;
  for (auto& tag : d->index->tags) {
    EXPECT_EQ(mdx_check(f, tag->slot), 0) << tag->name;
    mdx_walk(f, tag->slot, [&](const uint8_t* k, uint32_t r) {
      out += tag->name + " " + show_key(tag->key_type, k, tag->key_len) + "|" + std::to_string(r) + "\n";
      return true;
    });
  }
  return out;
}

// Record numbers in the order the library's navigation visits them with the tag selected.
std::vector<long> navigate(XbaseData* d, const char* tag) {
  std::vector<long> out;
  xbase_tag_select(d, xbase_tag(d, tag));
  for (int rc = xbase_top(d); rc == 0; rc = xbase_skip(d, 1)) out.push_back(xbase_recno(d));
  std::vector<long> back;
  for (int rc = xbase_bottom(d); rc == 0; rc = xbase_skip(d, -1)) back.push_back(xbase_recno(d));
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(out, back) << tag;
  xbase_tag_select(d, nullptr);
  return out;
}

// index_dump's listing of a character tag, in the predictor's form.
std::string index_dump_tag(const std::string& mdx, const std::string& tag, size_t len) {
  int status = 0;
  std::string raw = run_command("index_dump --tag " + tag + " '" + mdx + "' 2>&1", &status);
  if (status != 0) return "FAILED: " + raw;
  std::istringstream in(raw);
  std::string line, out;
  while (std::getline(in, line)) {
    auto sp = line.rfind(' ');
    std::string key = line.substr(0, sp);
    key.resize(len, ' ');
    out += tag + " " + key + "|" + line.substr(sp + 1) + "\n";
  }
  return out;
}

std::string lines_of(const std::string& all, const std::string& tag) {
  std::istringstream in(all);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind(tag + " ", 0) == 0) out += line + "\n";
  return out;
}

class MdxTableTest : public testing::Test {
 protected:
  void SetUp() override {
    settings = xb_library_settings();
    path = dir.path("T.dbf");
    mdx = dir.path("T.mdx");
    d = xbase_create(&settings, path.c_str(), kFields);
    ASSERT_NE(d, nullptr);
  }
  void TearDown() override {
    if (d) xbase_close(d);
    xbase_shutdown(&settings);
  }
  void fill(const std::string& name, double amount, const std::string& day, const std::string& code) {
    xbase_blank(d);
    xbase_assign(xbase_field(d, "NAME"), name);
    xbase_assign_double(xbase_field(d, "AMOUNT"), amount);
    xbase_assign(xbase_field(d, "DAY"), day);
    xbase_assign(xbase_field(d, "CODE"), code);
  }
  // Rows whose names N0, N1, ... take turns, so that the records of one name lie `names` apart
  // (amount i, code Ci for the row i), stored with the locks given back; then a second handle on
  // the files, as another process would have.
  XbaseData* interleaved_rows(int rows, int names) {
    EXPECT_NE(xbase_index_create(d, mdx.c_str(), kTags), nullptr);
    for (int i = 0; i < rows; ++i) {
      fill("N" + std::to_string(i % names), i, "20200101", "C" + std::to_string(i));
      EXPECT_EQ(xbase_append(d), 0);
    }
    EXPECT_EQ(xbase_unlock(d), 0);
    return xbase_open(&settings, path.c_str());
  }
  // A refused write: the code, then the latch cleared as the engine does.
  int refused(int rc) {
    xbase_error_code_swap(&settings, 0);
    return rc;
  }

  XbaseSettings settings;
  ScratchDir dir;
  std::string path, mdx;
  XbaseData* d = nullptr;
};

TEST_F(MdxTableTest, ModelOfRandomWritesMatchesOutsideReaders) {
  ASSERT_NE(xbase_index_create(d, mdx.c_str(), kTags), nullptr);
  StderrCapture quiet;  // nothing of the library may reach standard error
  std::mt19937 rng(2024);
  const char* names[] = {"ALPHA", "BETA", "GAMMA", "DELTA", "EPSILON", "ZETA", ""};
  struct row {
    std::string code;
    bool deleted;
  };
  std::vector<row> rows;                 // by record number - 1
  std::map<std::string, int> live_codes;  // code -> live records holding it
  int serial = 0;
  auto random_day = [&]() -> std::string {
    if (rng() % 10 == 0) return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04u%02u%02u", unsigned(1990 + rng() % 40), unsigned(1 + rng() % 12), unsigned(1 + rng() % 28));
    return buf;
  };
  auto random_amount = [&]() { return static_cast<int>(rng() % 100001) / 100.0 - 500.0; };
  auto pick = [&](bool deleted) -> long {
    std::vector<long> c;
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].deleted == deleted) c.push_back(static_cast<long>(i) + 1);
    return c.empty() ? 0 : c[rng() % c.size()];
  };
  for (int phase = 0; phase < 5; ++phase) {
    for (int op = 0; op < 600; ++op) {
      unsigned what = rng() % 100;
      if (what < 45) {  // append; now and then a code that a live record holds
        std::string code = "C" + std::to_string(++serial);
        bool clash = what < 4 && !live_codes.empty();
        if (clash) code = std::next(live_codes.begin(), rng() % live_codes.size())->first;
        fill(names[rng() % 7], random_amount(), random_day(), code);
        int rc = xbase_append(d);
        if (clash) {
          ASSERT_EQ(refused(rc), E4UNIQUE);
          continue;
        }
        ASSERT_EQ(rc, 0);
        rows.push_back({code, false});
        ++live_codes[code];
      } else if (what < 70) {  // overwrite a live record, sometimes keeping its code
        long r = pick(false);
        if (!r) continue;
        ASSERT_EQ(xbase_go(d, r), 0);
        std::string code = rng() % 2 ? rows[r - 1].code : "C" + std::to_string(++serial);
        fill(names[rng() % 7], random_amount(), random_day(), code);
        ASSERT_EQ(xbase_write(d, r), 0);
        if (--live_codes[rows[r - 1].code] == 0) live_codes.erase(rows[r - 1].code);
        rows[r - 1].code = code;
        ++live_codes[code];
      } else if (what < 88) {  // delete as the engine does: mark, write, remove the keys
        long r = pick(false);
        if (!r) continue;
        ASSERT_EQ(xbase_go(d, r), 0);
        xbase_delete(d);
        ASSERT_EQ(xbase_write(d, r), 0);
        for (XbaseTag* t = xbase_tag_first(d); t; t = xbase_tag_next(d, t)) ASSERT_EQ(xbase_tag_remove_key(t), 0);
        rows[r - 1].deleted = true;
        if (--live_codes[rows[r - 1].code] == 0) live_codes.erase(rows[r - 1].code);
      } else {  // recall: refused when its code was taken meanwhile
        long r = pick(true);
        if (!r) continue;
        ASSERT_EQ(xbase_go(d, r), 0);
        xbase_recall(d);
        int rc = xbase_write(d, r);
        if (live_codes.count(rows[r - 1].code)) {
          ASSERT_EQ(refused(rc), E4UNIQUE);
          continue;
        }
        ASSERT_EQ(rc, 0);
        rows[r - 1].deleted = false;
        ++live_codes[rows[r - 1].code];
      }
    }
    if (phase % 2 == 1) {
      ASSERT_EQ(xbase_pack(d), 0);
      std::erase_if(rows, [](const row& r) { return r.deleted; });
    }
    ASSERT_EQ(xbase_unlock(d), 0);  // flushes both files
    std::string predicted = run_python(dir, kPredict, path);
    ASSERT_EQ(walk_tags(d), predicted) << "phase " << phase;
    for (const char* tag : {"NAME", "CODE", "COMBO"})
      ASSERT_EQ(index_dump_tag(mdx, tag, xbase_tag(d, tag)->key_len), lines_of(predicted, tag)) << tag;
    std::vector<long> order;
    std::istringstream in(lines_of(predicted, "COMBO"));
    for (std::string line; std::getline(in, line);) order.push_back(std::stol(line.substr(line.rfind('|') + 1)));
    ASSERT_EQ(navigate(d, "COMBO"), order);
  }
  // Reopened from the files alone, the index gives the same tags.
  std::string before = walk_tags(d);
  ASSERT_EQ(xbase_close(d), 0);
  d = xbase_open(&settings, path.c_str());
  ASSERT_NE(d, nullptr);
  ASSERT_NE(xbase_index_open(d, nullptr), nullptr);
  EXPECT_EQ(walk_tags(d), before);
}

TEST_F(MdxTableTest, UniqueClashLeavesBothFilesUnchanged) {
  ASSERT_NE(xbase_index_create(d, mdx.c_str(), kTags), nullptr);
  for (int i = 0; i < 200; ++i) {
    fill("N" + std::to_string(i), i - 100.5, "20240101", "C" + std::to_string(i));
    ASSERT_EQ(xbase_append(d), 0);
  }
  ASSERT_EQ(xbase_unlock(d), 0);
  std::string dbf_before = read_file_bytes(path), mdx_before = read_file_bytes(mdx);
  StderrCapture err;
  fill("NEW", 1, "20250101", "C17");  // every other tag would take these keys
  EXPECT_EQ(refused(xbase_append(d)), E4UNIQUE);
  ASSERT_EQ(xbase_go(d, 5), 0);
  fill("OTHER", 2, "20250102", "C6");
  EXPECT_EQ(refused(xbase_write(d, 5)), E4UNIQUE);
  ASSERT_EQ(xbase_unlock(d), 0);
  EXPECT_EQ(last_xbase_error_report.code, E4UNIQUE);
  EXPECT_EQ(err.text(), "");  // reported, never printed
  EXPECT_EQ(read_file_bytes(path), dbf_before);
  EXPECT_EQ(read_file_bytes(mdx), mdx_before);
  // Keeping its own code, the record may change.
  xbase_record_restore(d);
  xbase_assign(xbase_field(d, "NAME"), "SAME");
  EXPECT_EQ(xbase_write(d, 5), 0);
}

TEST_F(MdxTableTest, FailedRebuildLeavesTheOldIndexUsable) {
  ASSERT_NE(xbase_index_create(d, mdx.c_str(), {kTags[0]}), nullptr);
  for (int i = 0; i < 50; ++i) {
    fill(i % 2 ? "ODD" : "EVEN", i, "", "C" + std::to_string(i % 10));  // codes repeat
    ASSERT_EQ(xbase_append(d), 0);
  }
  ASSERT_EQ(xbase_unlock(d), 0);
  std::string mdx_before = read_file_bytes(mdx);
  XbaseIndex* old = xbase_index(d);
  {
    StderrCapture err;
    EXPECT_EQ(xbase_index_create(d, mdx.c_str(), kTags), nullptr);
    EXPECT_EQ(refused(last_xbase_error_code), E4UNIQUE);
  }
  EXPECT_EQ(read_file_bytes(mdx), mdx_before);
  EXPECT_FALSE(std::filesystem::exists(mdx + ".tmp"));
  ASSERT_EQ(xbase_index(d), old);
  xbase_tag_select(d, xbase_tag(d, "NAME"));
  EXPECT_EQ(xbase_seek(d, "ODD"), 0);
  EXPECT_EQ(xbase_recno(d), 2);
  fill("AAA", 0, "", "X");
  ASSERT_EQ(xbase_append(d), 0);
  EXPECT_EQ(xbase_top(d), 0);
  EXPECT_EQ(xbase_recno(d), 51);
  ASSERT_EQ(xbase_reindex(old), 0);
  EXPECT_EQ(xbase_seek(d, "AAA"), 0);
  EXPECT_EQ(xbase_recno(d), 51);
}

TEST_F(MdxTableTest, SeekResults) {
  ASSERT_NE(xbase_index_create(d, mdx.c_str(), kTags), nullptr);
  struct {
    const char* name;
    double amount;
    const char* day;
  } rows[] = {{"BB", -10.25, "20200105"}, {"DD", 0, "20200110"}, {"FF", 3.5, "20200120"}, {"DD", 7, "20200110"}};
  int n = 0;
  for (auto& r : rows) {
    fill(r.name, r.amount, r.day, "C" + std::to_string(++n));
    ASSERT_EQ(xbase_append(d), 0);
  }
  struct {
    const char* tag;
    const char* text;  // a text seek, or null for the number
    double number;
    int want;
    long recno;
  } cases[] = {
      {"NAME", "AA", 0, XBASE_AFTER, 1}, {"NAME", "BB", 0, 0, 1},          {"NAME", "CC", 0, XBASE_AFTER, 2},
      {"NAME", "DD", 0, 0, 2},           {"NAME", "FF", 0, 0, 3},          {"NAME", "GG", 0, XBASE_EOF, 0},
      {"AMOUNT", nullptr, -11, XBASE_AFTER, 1}, {"AMOUNT", nullptr, -10.25, 0, 1}, {"AMOUNT", nullptr, -0.0, 0, 2},
      {"AMOUNT", nullptr, 3.4, XBASE_AFTER, 3}, {"AMOUNT", nullptr, 7, 0, 4},      {"AMOUNT", nullptr, 7.01, XBASE_EOF, 0},
      {"AMOUNT", "3.50", 0, 0, 3},
      {"DAY", "20200101", 0, XBASE_AFTER, 1},   {"DAY", "20200110", 0, 0, 2},      {"DAY", "20200121", 0, XBASE_EOF, 0},
      {"DAY", nullptr, 2458869.0, 0, 3},  // 2020-01-20 as a day number
  };
  for (auto& c : cases) {
    xbase_tag_select(d, xbase_tag(d, c.tag));
    int rc = c.text ? xbase_seek(d, c.text) : xbase_seek_double(d, c.number);
    EXPECT_EQ(rc, c.want) << c.tag << " " << (c.text ? c.text : std::to_string(c.number));
    if (c.want == XBASE_EOF)
      EXPECT_TRUE(xbase_eof(d));
    else
      EXPECT_EQ(xbase_recno(d), c.recno) << c.tag << " " << (c.text ? c.text : std::to_string(c.number));
  }
  // From a found key, skipping goes on in tag order; back from the first is before the start.
  xbase_tag_select(d, xbase_tag(d, "NAME"));
  ASSERT_EQ(xbase_seek(d, "DD"), 0);
  EXPECT_EQ(xbase_skip(d, 1), 0);
  EXPECT_EQ(xbase_recno(d), 4);
  EXPECT_EQ(xbase_skip(d, -2), 0);
  EXPECT_EQ(xbase_recno(d), 1);
  EXPECT_EQ(xbase_skip(d, -1), XBASE_BOF);
  EXPECT_EQ(xbase_skip(d, 5), XBASE_EOF);
}

// A walk in tag order whose records lie apart in the file (read ahead a leaf at a time) reads each
// record as it stands: changed through this handle during the walk, or by another handle once this
// one has given its locks back, as the engine does between requests.
TEST_F(MdxTableTest, WalkInTagOrderReadsEveryRecordAsItStands) {
  const int kRows = 400;
  XbaseData* other = interleaved_rows(kRows, 7);
  ASSERT_NE(other, nullptr);
  auto amount = [&] { return static_cast<long>(xbase_field_double(xbase_field(d, "AMOUNT"))); };
  auto store = [&](XbaseData* h, long record, double value) {
    ASSERT_EQ(xbase_go(h, record), 0);
    xbase_assign_double(xbase_field(h, "AMOUNT"), value);
    ASSERT_EQ(xbase_write(h, record), 0);
  };
  xbase_tag_select(d, xbase_tag(d, "NAME"));
  std::vector<long> order;
  for (int rc = xbase_top(d); rc == 0; rc = xbase_skip(d, 1)) {
    EXPECT_EQ(amount(), xbase_recno(d) - 1) << xbase_recno(d);
    order.push_back(xbase_recno(d));
  }
  ASSERT_EQ(order.size(), size_t{kRows});
  // Through this handle, a record ahead of the walk (and read ahead already): the walk then reads
  // the new bytes.
  ASSERT_EQ(xbase_top(d), 0);
  ASSERT_EQ(xbase_skip(d, 2), 0);
  store(d, order[5], -5);
  ASSERT_EQ(xbase_flush(d), 0);  // out of the write-behind run, into the file
  ASSERT_EQ(xbase_go(d, order[2]), 0);
  for (size_t i = 3; i < 8; ++i) {
    ASSERT_EQ(xbase_skip(d, 1), 0);
    ASSERT_EQ(xbase_recno(d), order[i]);
    EXPECT_EQ(amount(), i == 5 ? -5 : order[i] - 1) << order[i];
  }
  // Through another handle, between two requests of this one.
  ASSERT_EQ(xbase_unlock(d), 0);
  store(other, order[9], -9);
  ASSERT_EQ(xbase_unlock(other), 0);
  for (size_t i = 8; i < 11; ++i) {
    ASSERT_EQ(xbase_skip(d, 1), 0);
    ASSERT_EQ(xbase_recno(d), order[i]);
    EXPECT_EQ(amount(), i == 9 ? -9 : order[i] - 1) << order[i];
  }
  xbase_close(other);
}

// A walk bounded by a read-ahead limit and taken up again in later requests, as the engine's fetches
// do (the tag selected again, the leaf read from the place it stopped, the locks given back at the
// end): between two requests another handle adds a key inside the range and changes a record
// ahead of the walk, and the walk still visits every record of the range as it stands, in order.
TEST_F(MdxTableTest, BoundedWalkAcrossRequestsSeesAnotherHandlesChanges) {
  const int kRows = 2000, kNames = 7;  // the range spans many leaves
  XbaseData* other = interleaved_rows(kRows, kNames);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(xbase_index_open(other, mdx.c_str()), nullptr);  // its appends key the tags too
  std::vector<long> range;  // the N3 records, in key order (equal keys by record number)
  for (int i = 3; i < kRows; i += kNames) range.push_back(i + 1);
  const std::size_t kAhead = 200;  // still ahead of the walk when the other handle changes it
  std::vector<long> expected = range;
  const std::string stop = std::string("N3") + std::string(6, '\xff');
  XbaseTag* tag = xbase_tag(d, "NAME");
  xbase_tag_select(d, tag);
  xbase_read_ahead_until(d, stop);
  ASSERT_EQ(xbase_seek(d, "N3"), 0);
  long at = xbase_recno(d);
  ASSERT_EQ(xbase_unlock(d), 0);
  std::vector<long> seen;
  std::map<long, long> amounts;
  for (int request = 0; at > 0 && request < 100; ++request) {
    if (request == 2) {
      // Two records just behind the walk leave the range (their keys leave the leaf that the walk
      // stands in, so its place there moves), a record ahead of it changes its amount, and new
      // records of the range are appended (enough to split the leaves at the range's end).
      ASSERT_EQ(seen.size(), 10u);
      for (std::size_t k : {8, 9}) {
        ASSERT_EQ(xbase_go(other, range[k]), 0);
        xbase_assign(xbase_field(other, "NAME"), "N9");
        ASSERT_EQ(xbase_write(other, range[k]), 0);
      }
      ASSERT_EQ(xbase_go(other, range[kAhead]), 0);
      xbase_assign_double(xbase_field(other, "AMOUNT"), -1);
      ASSERT_EQ(xbase_write(other, range[kAhead]), 0);
      for (int k = 0; k < 40; ++k) {
        xbase_blank(other);
        xbase_assign(xbase_field(other, "NAME"), "N3");
        xbase_assign_double(xbase_field(other, "AMOUNT"), 999);
        xbase_assign(xbase_field(other, "CODE"), "NEW" + std::to_string(k));
        ASSERT_EQ(xbase_append(other), 0);
        range.push_back(xbase_recno(other));
      }
      ASSERT_EQ(xbase_unlock(other), 0);
      expected.insert(expected.end(), range.end() - 40, range.end());
    }
    xbase_tag_select(d, tag);
    xbase_read_ahead_until(d, stop);
    xbase_read_ahead_at(d, at);
    ASSERT_EQ(xbase_go(d, at), 0);
    for (int step = 0; step < 5 && at > 0; ++step) {
      if (xbase_field_text(xbase_field(d, "NAME")) != "N3      ") {
        at = 0;
        break;
      }
      seen.push_back(xbase_recno(d));
      amounts[xbase_recno(d)] = static_cast<long>(xbase_field_double(xbase_field(d, "AMOUNT")));
      const int rc = xbase_skip(d, 1);
      ASSERT_GE(rc, 0);
      at = rc == 0 ? xbase_recno(d) : 0;
    }
    ASSERT_EQ(xbase_unlock(d), 0);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(amounts[range[kAhead]], -1);
  EXPECT_EQ(amounts[range.back()], 999);
  EXPECT_EQ(amounts[range[kAhead - 1]], range[kAhead - 1] - 1);
  xbase_close(other);
}

TEST_F(MdxTableTest, ProductionFlagsFollowTheIndexFile) {
  auto flags = [&] {
    std::string b = read_file_bytes(path);
    std::string f;
    f += static_cast<char>('0' + b[28]);
    for (size_t i = 0; i < kFields.size(); ++i) f += static_cast<char>('0' + b[32 + 32 * i + 31]);
    return f;
  };
  EXPECT_EQ(flags(), "00000");
  ASSERT_NE(xbase_index_create(d, mdx.c_str(), kTags), nullptr);
  ASSERT_EQ(xbase_flush(d), 0);
  EXPECT_EQ(flags(), "11111");  // NAME, AMOUNT, DAY, CODE are tag keys by themselves
  ASSERT_NE(xbase_index_create(d, mdx.c_str(), {kTags[4], kTags[0]}), nullptr);
  ASSERT_EQ(xbase_flush(d), 0);
  EXPECT_EQ(flags(), "11000");
  ASSERT_EQ(xbase_index_remove(d, mdx.c_str()), 0);
  EXPECT_EQ(xbase_index(d), nullptr);
  EXPECT_FALSE(std::filesystem::exists(mdx));
  EXPECT_EQ(flags(), "00000");
}

// The numeric keys as written to the file, read back by XBase::Index: byte 0 the exponent, byte 1 the
// sign and digit count (every integer digit, its trailing zeros too, and the fractional digits up
// to the last non-zero one), then the digits. Other readers compare as many digits as that count.
TEST(MdxNumericKeys, BytesAsWrittenReadBackByXbaseIndex) {
  ScratchDir dir;
  XbaseSettings settings = xb_library_settings();
  const std::string dbf = dir.path("n.dbf"), mdx = dir.path("n.mdx");
  XbaseData* d = xbase_create(&settings, dbf.c_str(), {{"V", 'N', 14, 2}});
  ASSERT_NE(d, nullptr);
  // Each value and its key's leading bytes (the rest are zeros), in key order.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"-1000", "389110"}, {"-20", "368920"},   {"0", "3401"},     {"0.5", "340550"},   {"20.50", "360d2050"},
      {"100", "370d10"},   {"1000", "381110"}, {"1510", "38111510"}, {"1000000000", "3e2910"},
  };
  for (const auto& [value, hex] : cases) {
    xbase_blank(d);
    xbase_assign(xbase_field(d, "V"), value);
    ASSERT_EQ(xbase_append(d), 0) << value;
  }
  ASSERT_NE(xbase_index_create(d, mdx.c_str(), {{"V", "V", "", 0, false}}), nullptr);
  ASSERT_EQ(xbase_close(d), 0);
  const std::string script = dir.path("keys.pl");
  std::ofstream(script) << "use strict; use XBase::Index;\n"
                           "my $ix = XBase::Index->new($ARGV[0], tag => 'V') or die XBase::Index->errstr;\n"
                           "$ix->prepare_select or die $ix->errstr;\n"
                           "while (my @e = $ix->fetch) { print unpack('H*', $e[0]), ' ', $e[1], \"\\n\"; }\n";
  std::string want;
  for (std::size_t i = 0; i < cases.size(); ++i)
    want += cases[i].second + std::string(24 - cases[i].second.size(), '0') + " " + std::to_string(i + 1) + "\n";
  EXPECT_EQ(run_command("perl " + script + " " + mdx), want);
  xbase_shutdown(&settings);
}

}  // namespace
