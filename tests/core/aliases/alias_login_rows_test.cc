// Alias rows that name their server, database and login in tags (the layout's alias_row):
// decoding, the tags read before an open, whose login an open and a re-open take, and when two
// aliases name one database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/aliases/alias_loading.h"
#include "core/aliases/aliases.h"
#include "lib/byte_order.h"
#include "lib/ct_archive.h"
#include "tests/core/alias_fixture.h"

namespace {

// Server, database, user and password texts, each after its tag, in a 188-byte row.
constexpr sv_alias_row_format kLoginRow = {
    .row_bytes = 188,
    .control_offset = 16,
    .status_offset = 20,
    .message_offset = 24,
    .name_offset = 28,
    .texts = {{8, 124, 32}, {12, 156, 32}, {0, 60, 32}, {4, 92, 32}},
    .same_database_roles = (1u << SV_ALIAS_TARGET) | (1u << SV_ALIAS_DATABASE) | (1u << SV_ALIAS_USER),
    .blank_user_takes_given_login = true,
    .default_user = "DEFUSER",
    .default_password = "DEFPASS",
};

// Written at the kLoginRow offsets: server_tag as the ref at offset 0, the name at 28, and the
// four texts at 60, 92, 124 and 156.
struct login_row {
  std::string name, server, database, user, password;
  vk_ref server_tag = VK_NO_REF;
};

class AliasLoginRows : public AliasTest {
 protected:
  void SetUp() override {
    AliasTest::SetUp();
    // A copy of the current layout with only alias_row swapped; layout_ lives as long as the test
    // and is replaced by sv_layout_use(nullptr) in TearDown.
    layout_ = sv_layout_current();
    layout_.alias_row = &kLoginRow;
    sv_layout_use(&layout_);
    // Unset so that a reopen falls back to kLoginRow's DEFUSER and DEFPASS.
    unsetenv("VQ_RECONNECT_USER");
    unsetenv("VQ_RECONNECT_PASSWORD");
  }
  void TearDown() override {
    AliasTest::TearDown();
    sv_layout_use(nullptr);
  }
  void load_rows(const std::vector<login_row>& rows) {
    // 188 bytes = 7 refs of 4 bytes (28) + 5 texts of 32 bytes (160).
    ASSERT_EQ(alias_row_bytes(), 188u);
    std::vector<uint8_t> records;
    for (const login_row& r : rows) {
      le_put_u32(records, vk_ref_pack(r.server_tag));
      // Refs for the database, user and password tags at 4, 8 and 12 are left empty.
      for (int i = 0; i < 3; ++i) le_put_u32(records, vk_ref_pack(VK_NO_REF));
      // Control, status and message refs at 16, 20 and 24 are empty, so these aliases have no
      // control or status tag.
      le_put_u32(records, vk_ref_pack(VK_NO_REF));
      le_put_u32(records, vk_ref_pack(VK_NO_REF));
      le_put_u32(records, vk_ref_pack(VK_NO_REF));
      le_put_text(records, r.name, 32);
      for (const std::string* t : {&r.server, &r.database, &r.user, &r.password}) le_put_text(records, *t, 32);
    }
    scratch.write_archive("tdshist.ct", {ct_table(0, "ALIAS", le16({0}), 188, records)});
    ct_handle h;
    ASSERT_EQ(ct_open(&h, scratch.dir().c_str(), "tdshist.ct"), CT_OK);
    ASSERT_EQ(ct_select(&h, 0), CT_OK);
    EXPECT_EQ(load_system_table(&h, "ct/tdshist.ct"), 0);
    ct_close(&h);
  }
  sv_layout layout_{};
};

TEST_F(AliasLoginRows, WhoseLoginAnOpenAndAReopenTake) {
  // BLANK's user is only spaces, so it counts as blank; its server tag DATABASE_TEXT starts empty,
  // so the row's SRV1 is the target until the tag is written.
  load_rows({{"BLANK", "SRV1", "plant", "  ", "", DATABASE_TEXT}, {"OWN", "SRV1", "plant", "alice", "pw-a"}});
  const struct {
    const char* alias;
    bool reopen;
    const char* user;
    const char* password;
  } cases[] = {
      {"BLANK", false, "u", "p"},              // the OPEN request's login
      {"BLANK", true, "DEFUSER", "DEFPASS"},   // the default login setting
      {"OWN", false, "alice", "pw-a"},         // the alias's own login, whatever the request says
      {"OWN", true, "alice", "pw-a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.alias) + (c.reopen ? " reopen" : " open"));
    const connect_params* p = nullptr;
    // A zeroed session with only an alias and a client name is enough for connect_params_default.
    HSOPEN session{};
    if (c.reopen) {
      session.alias = alias_find(c.alias);
      std::snprintf(session.client_name, sizeof session.client_name, "CLIENT1");
      p = connect_params_default(&session);
    } else {
      p = connect_params_from_open("u", "p", c.alias, "CLIENT1");
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->user, c.user);
    EXPECT_EQ(p->password, c.password);
    EXPECT_EQ(p->database, "plant");
    EXPECT_EQ(p->target, "SRV1");
    EXPECT_EQ(p->client_name, "CLIENT1");
  }
  // The setting replaces the shipped default.
  setenv("VQ_RECONNECT_USER", "OPS", 1);
  // These settings replace the shipped DEFUSER/DEFPASS for a blank-user alias on reopen.
  setenv("VQ_RECONNECT_PASSWORD", "s3cret", 1);
  HSOPEN session{};
  session.alias = alias_find("BLANK");
  const connect_params* p = connect_params_default(&session);
  EXPECT_EQ(p->user, "OPS");
  EXPECT_EQ(p->password, "s3cret");
  unsetenv("VQ_RECONNECT_USER");
  unsetenv("VQ_RECONNECT_PASSWORD");
  // The server's tag is read before every open.
  write_text(DATABASE_TEXT, "SRV2");
  EXPECT_EQ(connect_params_from_open("u", "p", "BLANK", "CLIENT1")->target, "SRV2");
}

TEST_F(AliasLoginRows, SameDatabaseWhenServerDatabaseAndUserAreEqual) {
  // same_database_roles covers the target, the database and the user but not the password, so A
  // and B differ only in a field that is not compared, while C differs by user and D by server.
  load_rows({{"A", "SRV", "plant", "alice", "x"},
             {"B", "SRV", "plant", "alice", "y"},
             {"C", "SRV", "plant", "bob", "x"},
             {"D", "OTHER", "plant", "alice", "x"}});
  // Looking up "a" finds A: a name that differs only in letter case matches.
  EXPECT_EQ(alias_same_database("A", "a"), 0);
  EXPECT_EQ(alias_same_database("A", "B"), 0);
  EXPECT_EQ(alias_same_database("A", "C"), -1);
  EXPECT_EQ(alias_same_database("A", "D"), -1);
}

}  // namespace
