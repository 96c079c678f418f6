// Alias rows of a back-end's own shape: the login and the connect string each in a text of the row
// backed by a tag, read from the tags before every open; the OPEN request's login is never used;
// two aliases name one database when their user and connect string agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/aliases/alias_loading.h"
#include "core/aliases/aliases.h"
#include "lib/byte_order.h"
#include "lib/ct_archive.h"
#include "tests/core/alias_fixture.h"

namespace {

// The row is 256 bytes. Packed refs sit at offsets 0 to 20, and the 32-byte name sits at 24. Each
// texts entry pairs a tag offset with a text offset and length: the user at 56 with its tag at 0,
// the password at 88 with its tag at 4, and the 136-byte connect string at 120 with its tag at 8.
// Aliases share a database when user and target agree.
constexpr sv_alias_row_format kLoginRow = {
    .row_bytes = 256,
    .control_offset = 12,
    .status_offset = 16,
    .message_offset = 20,
    .name_offset = 24,
    .texts = {{0, 56, 32}, {4, 88, 32}, {8, 120, 136}, {}},
    .same_database_roles = (1u << SV_ALIAS_USER) | (1u << SV_ALIAS_TARGET),
};

struct login_row {
  std::string name, user, password, connect;
  vk_ref user_tag = VK_NO_REF;
};

// Six little-endian refs (24 bytes) are followed by name, user, password and connect, padded to
// 32, 32, 32 and 136 bytes, for 256 in all, matching kLoginRow.
std::vector<uint8_t> row_bytes(const login_row& r) {
  std::vector<uint8_t> out;
  le_put_u32(out, vk_ref_pack(r.user_tag));
  le_put_u32(out, vk_ref_pack(VK_NO_REF));
  le_put_u32(out, vk_ref_pack(VK_NO_REF));
  le_put_u32(out, vk_ref_pack(VK_NO_REF));
  // Only the status word at offset 16 names a tag; the control word at 12 and the message word at
  // 20 hold none.
  le_put_u32(out, vk_ref_pack(STATUS_A));
  le_put_u32(out, vk_ref_pack(VK_NO_REF));
  le_put_text(out, r.name, 32);
  le_put_text(out, r.user, 32);
  le_put_text(out, r.password, 32);
  le_put_text(out, r.connect, 136);
  return out;
}

// Installs a copy of sv_backend_layout that uses the login row format, and restores the default
// layout with nullptr after the base teardown.
class LoginRows : public AliasTest {
 protected:
  void SetUp() override {
    AliasTest::SetUp();
    layout_ = sv_backend_layout;
    layout_.alias_row = &kLoginRow;
    sv_layout_use(&layout_);
  }
  void TearDown() override {
    AliasTest::TearDown();
    sv_layout_use(nullptr);
  }
  // Each row is resized to record_size, padding or cutting it, and all rows are written as table 0
  // "ALIAS" of an archive. That table is loaded through load_system_table; a failure to open or
  // select it returns -1.
  int load_rows(const std::vector<login_row>& rows, uint32_t record_size = 256) {
    std::vector<uint8_t> records;
    for (const login_row& r : rows) {
      std::vector<uint8_t> b = row_bytes(r);
      b.resize(record_size);
      records.insert(records.end(), b.begin(), b.end());
    }
    scratch.write_archive("oc7hist.ct", {ct_table(0, "ALIAS", le16({0}), record_size, records)});
    ct_handle h;
    if (ct_open(&h, scratch.dir().c_str(), "oc7hist.ct") != CT_OK || ct_select(&h, 0) != CT_OK) return -1;
    const int rc = load_system_table(&h, "ct/oc7hist.ct");
    ct_close(&h);
    return rc;
  }
  sv_layout layout_{};
};

TEST_F(LoginRows, TheRowsLoginAndConnectStringReachTheOpenAndTheRequestsLoginDoesNot) {
  // PLANT's user text is backed by DATABASE_TEXT. The request's own login never appears in the
  // result: the database is the alias name and the target is the row's connect string.
  ASSERT_EQ(load_rows({{"PLANT", "scott", "tiger", "VQTEST", DATABASE_TEXT}, {"OFFICE", "hr", "pw", "@OTHER"}}), 0);
  EXPECT_EQ(alias_row_bytes(), 256u);
  const connect_params* p = connect_params_from_open("someone", "secret", "plant", "CLIENT1");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->user, "scott");
  EXPECT_EQ(p->password, "tiger");
  EXPECT_EQ(p->database, "PLANT");
  EXPECT_EQ(p->target, "VQTEST");
  EXPECT_EQ(p->client_name, "CLIENT1");

  // An operator changes the user through its tag: the next open reads it.
  write_text(DATABASE_TEXT, "ops");
  p = connect_params_from_open("someone", "secret", "PLANT", "CLIENT1");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->user, "ops");
  EXPECT_EQ(p->password, "tiger");

  HSOPEN session{};
  session.alias = alias_find("OFFICE");
  std::snprintf(session.client_name, sizeof session.client_name, "CLIENT2");
  p = connect_params_default(&session);  // a re-open takes the row's login, not a built-in one
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->user, "hr");
  EXPECT_EQ(p->password, "pw");
  EXPECT_EQ(p->target, "@OTHER");
  EXPECT_EQ(connect_params_from_open("u", "p", "NOWHERE", "CLIENT1"), nullptr);
}

TEST_F(LoginRows, SameUserAndConnectStringNameOneDatabaseWhateverThePassword) {
  // Aliases share a database only when user and connect string match exactly, case included,
  // whatever their passwords; the alias names themselves still match ignoring case.
  ASSERT_EQ(load_rows({{"A", "scott", "one", "VQTEST"},
                       {"B", "scott", "two", "VQTEST"},
                       {"C", "SCOTT", "one", "VQTEST"},
                       {"D", "scott", "one", "vqtest"}}),
            0);
  struct {
    const char* a;
    const char* b;
    int same;
  } cases[] = {{"A", "B", 0}, {"A", "a", 0}, {"A", "C", -1}, {"A", "D", -1}, {"A", "NONE", -1}};
  for (const auto& c : cases) EXPECT_EQ(alias_same_database(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST_F(LoginRows, AnAliasTableOfAnotherRowSizeIsFatal) {
  // A record size of 304 differs from the format's 256 bytes, so loading ends the process with
  // exit code 1. EXPECT_EXIT runs it in a child process.
  EXPECT_EXIT(load_rows({{"A", "scott", "tiger", "VQTEST"}}, 304), ::testing::ExitedWithCode(1), "");
}

}  // namespace
