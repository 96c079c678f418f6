// Logins shared by sessions: the newest shareable login serves, one the back-end will not share
// gets a new one beside it, users are kept newest first, and only the last to leave ends the
// login, while it is still listed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/backend/shared_logins.h"

namespace {

struct fake_session {
  int id = 0;
};

struct fake_login {
  std::string key;
  bool lost = false;  // the back-end's rule: never shared
  std::vector<fake_session*> users;
};

class SharedLogins : public ::testing::Test {
 protected:
  // Shares by key, except a lost login; counts the logins made, a failed make when asked.
  fake_login* attach(fake_session* s, const std::string& key) {
    return sv_login_attach(
        list, s, [&](const fake_login& l) { return !l.lost && l.key == key; },
        [&]() -> std::unique_ptr<fake_login> {
          ++made;
          if (refuse_make) return nullptr;
          auto l = std::make_unique<fake_login>();
          l->key = key;
          return l;
        },
        [&] { ++out_of_memory; });
  }
  // Leaves, and records for each login ended whether it was still listed then.
  bool leave(fake_login* l, fake_session* s) {
    return sv_login_leave(list, l, s, [&](fake_login* last) {
      ended.push_back(last->key + (sv_login_find(list, [last](const fake_login& x) { return &x == last; })
                                       ? " listed"
                                       : " unlisted"));
    });
  }
  std::vector<fake_login*> listed() const {
    std::vector<fake_login*> out;
    for (const auto& l : list.logins) out.push_back(l.get());
    return out;
  }

  sv_shared_logins<fake_login> list;
  int made = 0;
  int out_of_memory = 0;
  bool refuse_make = false;
  std::vector<std::string> ended;
};

TEST_F(SharedLogins, SessionsShareTheNewestShareableLoginAndTheLastToLeaveEndsIt) {
  fake_session a{1}, b{2}, c{3}, d{4};
  fake_login* first = attach(&a, "A");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(attach(&b, "A"), first);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(first->users, (std::vector<fake_session*>{&b, &a})) << "users newest first";

  // A login the back-end will not share stays with its users; a new one is listed before it.
  first->lost = true;
  fake_login* second = attach(&c, "A");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(listed(), (std::vector<fake_login*>{second, first}));
  fake_login* other = attach(&d, "B");
  EXPECT_EQ(listed(), (std::vector<fake_login*>{other, second, first})) << "a new key's login is the newest";
  EXPECT_EQ(made, 3);
  first->lost = false;
  EXPECT_EQ(sv_login_find(list, [](const fake_login& l) { return l.key == "A"; }), second)
      << "of two shareable logins the newest serves";

  EXPECT_FALSE(leave(first, &b));
  EXPECT_TRUE(ended.empty()) << "a user is left";
  EXPECT_TRUE(leave(first, &a));
  EXPECT_EQ(ended, (std::vector<std::string>{"A listed"})) << "ended once, before it is unlisted";
  EXPECT_EQ(listed(), (std::vector<fake_login*>{other, second}));
  EXPECT_TRUE(leave(second, &c));
  EXPECT_EQ(listed(), (std::vector<fake_login*>{other}));
  EXPECT_EQ(out_of_memory, 0);
}

TEST_F(SharedLogins, ALoginThatCouldNotBeMadeLeavesNothingListed) {
  fake_session a{1}, b{2};
  refuse_make = true;
  EXPECT_EQ(attach(&a, "A"), nullptr);
  EXPECT_TRUE(list.logins.empty());
  refuse_make = false;
  fake_login* login = attach(&b, "A");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(made, 2) << "a failed make is not remembered";
  EXPECT_EQ(login->users, (std::vector<fake_session*>{&b}));
  EXPECT_EQ(out_of_memory, 0) << "the failure is the back-end's to report";
}

}  // namespace
