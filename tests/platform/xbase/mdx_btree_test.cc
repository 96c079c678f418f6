// The B-tree of one tag against a sorted model: random inserts and removals with a tiny block cache,
// splits and merges checked structurally, reopen after flush, free-block reuse, unique tags, seeks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "platform/xbase/mdx_index.h"
#include "platform/xbase/mdx_key.h"
#include "platform/xbase/xbase_data.h"

namespace {

namespace fs = std::filesystem;

struct temp_dir {
  fs::path path;
  temp_dir() {
    char tmpl[] = "/tmp/mdx_btree_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~temp_dir() { fs::remove_all(path); }
};

std::string char_key(const std::string& s, size_t len) {
  std::string k(len, ' ');
  k.replace(0, std::min(len, s.size()), s.substr(0, len));
  return k;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// One empty tag of each definition in a new file at dir/T.mdx, opened.
std::unique_ptr<mdx_index> empty_index(const fs::path& dir, std::vector<mdx_tag_def> defs) {
  std::vector<mdx_tag_keys> keys(defs.size());
  std::string path = (dir / "T.mdx").string();
  EXPECT_EQ(mdx_build_file(path, "T", defs, keys), 0);
  std::unique_ptr<mdx_index> ix;
  EXPECT_EQ(mdx_open(path, ix), 0);
  return ix;
}

std::vector<std::pair<std::string, uint32_t>> walk(mdx_index& ix, size_t t) {
  std::vector<std::pair<std::string, uint32_t>> out;
  size_t len = ix.tags[t].header.key_len;
  EXPECT_EQ(mdx_walk(ix, t, [&](const uint8_t* k, uint32_t r) {
              out.emplace_back(std::string(reinterpret_cast<const char*>(k), len), r);
              return true;
            }),
            0);
  return out;
}

// After a flush every cached block is clean: the file must hold its bytes, and blocks up to the
// header's page count, so that a reader that opens the file afresh sees what the cache sees.
void expect_file_holds_cache(const mdx_index& ix) {
  EXPECT_GE(fs::file_size(ix.path), uint64_t{ix.header.page_count} * mdx_page_bytes);
  mdx_block on_disk;
  for (const auto& s : ix.cache.slots) {
    if (s->page == 0) continue;
    ASSERT_FALSE(s->dirty);
    ASSERT_EQ(::pread(ix.fd, on_disk.data(), on_disk.size(), off_t(uint64_t{s->page} * mdx_page_bytes)),
              ssize_t(on_disk.size()));
    ASSERT_TRUE(on_disk == s->data) << "page " << s->page;
  }
}

// Key lengths 10 (63 keys a node) and 100 (9 a node, so the tree grows four levels deep).
class MdxBtreeModel : public testing::TestWithParam<uint16_t> {};

TEST_P(MdxBtreeModel, RandomInsertsAndRemovalsMatchTheModel) {
  temp_dir dir;
  const uint16_t len = GetParam();
  auto ix = empty_index(dir.path, {{"NAME", "NAME", 'C', len, false}});
  ix->cache.capacity = 8;  // forces evictions of dirty blocks in the middle of splits
  std::set<std::pair<std::string, uint32_t>> model;
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> pick(0, 400);  // many duplicates
  uint32_t next = 1;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 3000; ++i) {
      if (model.empty() || rng() % 3 != 0) {
        std::string k = char_key("K" + std::to_string(pick(rng)), len);
        uint32_t r = rng() % 4 == 0 && next > 1 ? 1 + rng() % (next - 1) : next++;
        if (model.count({k, r})) continue;
        ASSERT_EQ(mdx_insert(*ix, 0, bytes(k), r), 0);
        model.insert({k, r});
      } else {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        ASSERT_EQ(mdx_remove(*ix, 0, bytes(it->first), it->second), 0);
        ASSERT_EQ(mdx_remove(*ix, 0, bytes(it->first), it->second), 1);
        model.erase(it);
      }
      // Flushes between changes: each writes the blocks changed since the one before.
      if (i % 500 == 499) {
        ASSERT_EQ(mdx_flush(*ix), 0);
        expect_file_holds_cache(*ix);
      }
    }
    if (round == 2) {  // drain most of it: merges all the way up
      while (model.size() > 5) {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        ASSERT_EQ(mdx_remove(*ix, 0, bytes(it->first), it->second), 0);
        model.erase(it);
      }
    }
    ASSERT_EQ(mdx_check(*ix, 0), 0);
    ASSERT_EQ(walk(*ix, 0), std::vector(model.begin(), model.end()));
    ASSERT_EQ(mdx_close(ix), 0);
    ASSERT_EQ(mdx_open((dir.path / "T.mdx").string(), ix), 0);
    ix->cache.capacity = 8;
    ASSERT_EQ(walk(*ix, 0), std::vector(model.begin(), model.end()));
  }
  // Blocks freed by merges are used again before the file grows.
  EXPECT_GT(ix->header.blocks_free + 0u, 0u);
  uint32_t pages = ix->header.page_count;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(mdx_insert(*ix, 0, bytes(char_key("Z" + std::to_string(i), len)), next++), 0);
  EXPECT_EQ(ix->header.page_count, pages);
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, MdxBtreeModel, testing::Values(10, 100));

TEST(MdxBtree, SeekResultsAroundTheKeys) {
  temp_dir dir;
  auto ix = empty_index(dir.path, {{"N", "N", 'N', 12, false}});
  std::array<uint8_t, 12> k{};
  uint32_t r = 1;
  for (int v = -300; v <= 300; v += 3)  // enough keys for several levels
    for (int dup = 0; dup < 2; ++dup) {
      mdx_bcd_from_double(v / 10.0, k);
      ASSERT_EQ(mdx_insert(*ix, 0, k.data(), r++), 0);
    }
  struct {
    double seek;
    int want;
    double lands_on;
  } cases[] = {
      {-30.0, mdx_found, -30.0}, {-100, mdx_after, -30.0}, {-29.95, mdx_after, -29.7}, {0, mdx_found, 0},
      {0.05, mdx_after, 0.3},    {30.0, mdx_found, 30.0},  {30.01, mdx_eof, 0},
  };
  for (auto& c : cases) {
    mdx_cursor cur;
    mdx_bcd_from_double(c.seek, k);
    int rc = mdx_seek(*ix, 0, k.data(), cur);
    ASSERT_EQ(rc, c.want) << c.seek;
    if (rc == mdx_eof) continue;
    EXPECT_DOUBLE_EQ(mdx_bcd_to_double(std::span<const uint8_t, 12>(cur.key.data(), 12)), c.lands_on) << c.seek;
    if (rc == mdx_found) {  // the first of the equal keys, then the second, then the next value
      uint32_t first = cur.recno;
      ASSERT_EQ(mdx_next(*ix, cur), 0);
      EXPECT_EQ(cur.recno, first + 1);
      ASSERT_EQ(mdx_prev(*ix, cur), 0);
      EXPECT_EQ(cur.recno, first);
    }
  }
  mdx_cursor cur;
  ASSERT_EQ(mdx_first(*ix, 0, cur), 0);
  EXPECT_EQ(mdx_prev(*ix, cur), mdx_bof);
  ASSERT_EQ(mdx_last(*ix, 0, cur), 0);
  EXPECT_EQ(cur.recno, r - 1);
  EXPECT_EQ(mdx_next(*ix, cur), mdx_eof);
}

TEST(MdxBtree, CursorFindsItsPlaceAfterTheTreeChanged) {
  temp_dir dir;
  auto ix = empty_index(dir.path, {{"C", "C", 'C', 4, false}});
  for (uint32_t r = 1; r <= 500; ++r) ASSERT_EQ(mdx_insert(*ix, 0, bytes(char_key(std::to_string(1000 + r), 4)), r), 0);
  mdx_cursor cur;
  ASSERT_EQ(mdx_seek(*ix, 0, bytes("1250"), cur), mdx_found);
  ASSERT_EQ(mdx_remove(*ix, 0, bytes("1251"), 251), 0);
  ASSERT_EQ(mdx_remove(*ix, 0, bytes("1250"), 250), 0);  // the entry the cursor stands on
  ASSERT_EQ(mdx_next(*ix, cur), 0);
  EXPECT_EQ(cur.recno, 252u);
  ASSERT_EQ(mdx_prev(*ix, cur), 0);
  EXPECT_EQ(cur.recno, 249u);
}

TEST(MdxBtree, UniqueTagRefusesASecondEqualKey) {
  temp_dir dir;
  auto ix = empty_index(dir.path, {{"U", "U", 'C', 3, true}});
  ASSERT_EQ(mdx_insert(*ix, 0, bytes("ABC"), 1), 0);
  EXPECT_EQ(mdx_insert(*ix, 0, bytes("ABC"), 2), mdx_err_unique);
  EXPECT_EQ(mdx_holds_other(*ix, 0, bytes("ABC"), 1), 0);
  EXPECT_EQ(mdx_holds_other(*ix, 0, bytes("ABC"), 2), 1);
  EXPECT_EQ(walk(*ix, 0).size(), 1u);
}

TEST(MdxBtree, BuildRefusesDuplicatesOfAUniqueTagAndKeepsTheOldFile) {
  temp_dir dir;
  std::string path = (dir.path / "T.mdx").string();
  std::vector<mdx_tag_def> defs = {{"U", "U", 'C', 3, true}};
  std::vector<mdx_tag_keys> keys(1);
  keys[0].keys = {'A', 'A', 'A', 'B', 'B', 'B'};
  keys[0].recnos = {1, 2};
  ASSERT_EQ(mdx_build_file(path, "T", defs, keys), 0);
  auto before = fs::file_size(path);
  keys[0].keys = {'A', 'A', 'A', 'A', 'A', 'A'};
  EXPECT_EQ(mdx_build_file(path, "T", defs, keys), mdx_err_unique);
  EXPECT_EQ(fs::file_size(path), before);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  std::unique_ptr<mdx_index> ix;
  ASSERT_EQ(mdx_open(path, ix), 0);
  EXPECT_EQ(walk(*ix, 0).size(), 2u);
}

// index_dump of libdbd-xbase-perl reads what the tree wrote, after many splits.
// Leaves changed a few blocks apart (the rows of a group of requests, one a tag) go out in one write
// with the cached blocks between them, and the file then holds what the cache holds.
TEST(MdxBtree, LeavesChangedNearEachOtherGoOutInOneWrite) {
  temp_dir dir;
  auto ix = empty_index(dir.path, {{"NAME", "NAME", 'C', 10, false}});
  std::vector<std::pair<std::string, uint32_t>> model;
  uint32_t next = 1;
  for (int i = 0; i < 4000; ++i) {
    char k[16];
    std::snprintf(k, sizeof k, "K%05d", i * 10);
    ASSERT_EQ(mdx_insert(*ix, 0, bytes(char_key(k, 10)), next), 0);
    model.emplace_back(char_key(k, 10), next++);
  }
  ASSERT_EQ(mdx_flush(*ix), 0);
  // A key into every third leaf or so; the leaves between stay clean.
  for (int i = 0; i < 4000; i += 150) {
    char k[16];
    std::snprintf(k, sizeof k, "K%05d", i * 10 + 5);
    ASSERT_EQ(mdx_insert(*ix, 0, bytes(char_key(k, 10)), next), 0);
    model.emplace_back(char_key(k, 10), next++);
  }
  size_t dirty = 0;
  for (const auto& s : ix->cache.slots) dirty += s->page != 0 && s->dirty;
  ASSERT_GE(dirty, 20u);
  const long before = xbase_writes_done();
  ASSERT_EQ(mdx_flush(*ix), 0);
  EXPECT_LE(xbase_writes_done() - before, 3);  // the leaves, the file header, the tag header
  expect_file_holds_cache(*ix);
  std::sort(model.begin(), model.end());
  ASSERT_EQ(mdx_close(ix), 0);
  ASSERT_EQ(mdx_open((dir.path / "T.mdx").string(), ix), 0);
  EXPECT_EQ(walk(*ix, 0), model);
}

TEST(MdxBtree, OutsideReaderListsTheKeys) {
  temp_dir dir;
  auto ix = empty_index(dir.path, {{"NAME", "NAME", 'C', 10, false}, {"CODE", "CODE", 'C', 6, false}});
  std::mt19937 rng(3);
  std::set<std::pair<std::string, uint32_t>> model;
  for (uint32_t r = 1; r <= 2000; ++r) {
    std::string k = char_key("N" + std::to_string(rng() % 100000), 10);
    ASSERT_EQ(mdx_insert(*ix, 0, bytes(k), r), 0);
    model.insert({k, r});
    if (r % 3 == 0) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      ASSERT_EQ(mdx_remove(*ix, 0, bytes(it->first), it->second), 0);
      model.erase(it);
    }
  }
  ASSERT_EQ(mdx_close(ix), 0);
  std::string cmd = "index_dump --tag NAME " + (dir.path / "T.mdx").string();
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::pair<std::string, uint32_t>> seen;
  char line[256];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    auto sp = s.rfind(' ');
    ASSERT_NE(sp, std::string::npos) << s;
    seen.emplace_back(char_key(s.substr(0, sp), 10), std::stoul(s.substr(sp + 1)));
  }
  ASSERT_EQ(::pclose(p), 0);
  EXPECT_EQ(seen, std::vector(model.begin(), model.end()));
}

}  // namespace
