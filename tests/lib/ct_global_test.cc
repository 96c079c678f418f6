// Global tags: key lookups in global.ct, the domain chain of ct/domain.ct, and the kernel
// environment that names the domain and the application directory.
#include <gtest/gtest.h>

#include <string>

#include "lib/ct_global.h"
#include "platform/kernel/kernel.h"
#include "tests/lib/ct_fixture.h"
#include "tools/ct_describe.h"

namespace {

using json = nlohmann::ordered_json;

struct GlobalTest : ::testing::Test {
  ct_scratch scratch;

  // global.ct of a domain from (key, tag text) pairs.
  // Records as a vector: a braced list of one JSON value would not make an array.
  void global(const std::string& domain, const std::vector<json>& records) {
    // Writes <domain>/ct/global.ct under the scratch root, one GLOBAL table of key and tag
    // records.
    json d = {{"tables", {{{"layout", "global"}, {"name", "GLOBAL"}, {"records", records}}}}};
    std::string error;
    ASSERT_TRUE(ct_describe_build_file(d, {}, 0, scratch.path(domain + "/ct/global.ct"), &error)) << error;
  }
  void domains(const std::vector<json>& records) {
    // The domain chain lives in one ct/domain.ct at the root, not under any domain.
    json d = {{"tables", {{{"layout", "domain"}, {"name", "DOMAIN"}, {"records", records}}}}};
    std::string error;
    ASSERT_TRUE(ct_describe_build_file(d, {}, 0, scratch.path("ct/domain.ct"), &error)) << error;
  }
};

json rec(uint32_t key, const char* tag) { return {{"key", key}, {"tag", tag}}; }

TEST_F(GlobalTest, FillsReferencesByKey) {
  // Key 11 has two records, 2:7 then 2:8, so a second request for it takes the second.
  global("plant", {rec(10, "3:2"), rec(11, "2:7"), rec(11, "2:8")});
  struct {
    const char* what;
    std::vector<uint32_t> keys;
    std::vector<vk_ref> before;
    int found;
    std::vector<vk_ref> after;
  } cases[] = {
      {"minute tag", {11}, {VK_NO_REF}, 1, {{2, 7}}},
      {"both keys", {11, 10}, {VK_NO_REF, VK_NO_REF}, 2, {{2, 7}, {3, 2}}},
      {"missing key stays none", {99}, {VK_NO_REF}, 0, {VK_NO_REF}},
      {"same key twice takes two records", {11, 11}, {VK_NO_REF, VK_NO_REF}, 2, {{2, 7}, {2, 8}}},
      {"filled references stay", {11, 11}, {{9, 9}, VK_NO_REF}, 1, {{9, 9}, {2, 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<vk_ref> refs = c.before;
    EXPECT_EQ(ct_global_lookup(refs.data(), static_cast<int>(refs.size()), c.keys.data(),
                               scratch.dir().c_str(), "PLANT"),  // the domain is lower-cased
              c.found);
    EXPECT_EQ(refs, c.after);
  }
}

TEST_F(GlobalTest, UnusableArchivesGiveMinusOne) {
  const uint32_t key = 11;
  vk_ref ref = VK_NO_REF;
  // A domain with no global.ct gives -1.
  EXPECT_EQ(ct_global_lookup(&ref, 1, &key, scratch.dir().c_str(), "nowhere"), -1);
  // 12-byte records are not global.ct records.
  json d = {{"tables", {{{"type", 0}, {"name", "G"}, {"record_fields", {{{"name", "k"}, {"type", "u32"}},
                                                                         {{"name", "t"}, {"type", "tag"}},
                                                                         {{"name", "x"}, {"type", "u32"}}}},
                         {"records", {{{"k", 11}, {"t", "1:1"}}}}}}}};
  std::string error;
  ASSERT_TRUE(ct_describe_build_file(d, {}, 0, scratch.path("wide/ct/global.ct"), &error)) << error;
  EXPECT_EQ(ct_global_lookup(&ref, 1, &key, scratch.dir().c_str(), "wide"), -1);
  ASSERT_TRUE(ct_describe_build_file(json{{"tables", json::array()}}, {}, 0,
                                     scratch.path("empty/ct/global.ct"), &error));
  // A global.ct with no tables also gives -1, and the reference is left untouched.
  EXPECT_EQ(ct_global_lookup(&ref, 1, &key, scratch.dir().c_str(), "empty"), -1);
  EXPECT_EQ(ref, VK_NO_REF);
}

TEST_F(GlobalTest, DomainChainNearestDomainWins) {
  global("cell", {rec(11, "1:1")});
  // "line" has no global.ct: passed over on the way up.
  global("site", {rec(11, "9:9"), rec(10, "2:2")});
  // Starting at "cell", the chain goes cell, line, site; "CELL" in domain.ct still matches "cell",
  // so the match ignores case.
  domains({{{"domain", "CELL"}, {"parent", "line"}},
           {{"domain", "line"}, {"parent", "  site"}},  // leading white space is skipped
           {{"domain", "site"}, {"parent", ""}}});
  const uint32_t keys[] = {11, 10};
  vk_ref refs[2] = {{5, 5}, {5, 5}};  // set to none first
  // Key 11 is found in cell first, so its 1:1 beats site's 9:9; key 10 only exists in site, giving
  // 2:2.
  EXPECT_EQ(ct_domain_lookup(refs, 2, keys, scratch.dir().c_str(), "cell"), 2);
  EXPECT_EQ(refs[0], (vk_ref{1, 1}));
  EXPECT_EQ(refs[1], (vk_ref{2, 2}));

  const uint32_t missing = 77;
  vk_ref ref = VK_NO_REF;
  // A key found nowhere along the chain gives 0 and leaves the reference as none.
  EXPECT_EQ(ct_domain_lookup(&ref, 1, &missing, scratch.dir().c_str(), "cell"), 0);
  EXPECT_EQ(ref, VK_NO_REF);
}

TEST_F(GlobalTest, DomainChainLoopEnds) {
  global("a", {rec(1, "1:1")});
  // a names b as parent and b names a, so the walk has to stop after each domain has been visited
  // once.
  domains({{{"domain", "a"}, {"parent", "b"}}, {{"domain", "b"}, {"parent", "a"}}});
  const uint32_t keys[] = {1, 2};
  vk_ref refs[2];
  // Key 1 is found in a and key 2 nowhere, so the count is 1.
  EXPECT_EQ(ct_domain_lookup(refs, 2, keys, scratch.dir().c_str(), "a"), 1);
  // A root with neither archive gives -1.
  EXPECT_EQ(ct_domain_lookup(refs, 2, keys, scratch.path("none").c_str(), "a"), -1);
}

TEST_F(GlobalTest, ResolvesThroughTheKernelEnvironment) {
  global("plant", {rec(11, "2:7")});
  const uint32_t key = 11;
  struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    int result;
    vk_ref ref;
  } cases[] = {
      {"both set", {{"VQDOMAIN", "Plant"}, {"VQAPP", scratch.dir().string()}}, 1, {2, 7}},
      {"no domain", {{"VQAPP", scratch.dir().string()}}, -1, {4, 4}},
      {"no application", {{"VQDOMAIN", "plant"}}, -1, {4, 4}},
      {"domain too long", {{"VQDOMAIN", std::string(16, 'p')}, {"VQAPP", scratch.dir().string()}}, -1, {4, 4}},
      {"no global.ct", {{"VQDOMAIN", "other"}, {"VQAPP", scratch.dir().string()}}, -1, VK_NO_REF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vk_config config;
    config.environment = c.env;
    std::string error;
    // Each case builds its own kernel from that environment, which ct_resolve_global_tags then
    // reads.
    ASSERT_EQ(vk_create_private(config, &error), 0) << error;
    vk_ref ref{4, 4};
    EXPECT_EQ(ct_resolve_global_tags(&ref, 1, &key), c.result);
    EXPECT_EQ(ref, c.ref);
    // Detached after every case so the next case's kernel starts from its own environment.
    vk_detach();
  }
}

}  // namespace
