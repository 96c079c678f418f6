// Alias loading, lookups, connect parameters and the state table, on real task archives and a
// private kernel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/aliases/alias_control.h"
#include "core/aliases/aliases.h"
#include "core/base/program.h"
#include "core/base/task_state.h"
#include "core/base/trigger_table.h"
#include "core/sessions/sessions.h"
#include "lib/options.h"
#include "tests/core/alias_fixture.h"
#include "tests/core/test_backend.h"

namespace {

const std::vector<alias_row_fields> kPlantRows = {
    {"PLANT", "db/plant", CONTROL_A, STATUS_A, MESSAGE_A},
    {"Plant2", "db/plant2", CONTROL_A, STATUS_B, MESSAGE_LONG},  // shares PLANT's control tag
    {"OFFICE", "db/plant"},                                      // no tags, PLANT's database
};

// Two rows wired to CONTROL_A must yield a single trigger-table entry, with alias_entries also 1,
// whose callback is on_alias_control. Lookups ignore case: "plant" finds "PLANT" and "PLANT2"
// finds "Plant2". The next pointers show the list keeps the rows' order.
TEST_F(AliasTest, LoadsRowsWithSharedControlTagAsOneTriggerEntry) {
  load(kPlantRows);
  DBALIAS* plant = alias_find("plant");
  ASSERT_NE(plant, nullptr);
  EXPECT_STREQ(plant->tag, "DBALIAS");
  EXPECT_STREQ(plant->name, "PLANT");
  EXPECT_EQ(alias_find("PLANT2"), plant->next);
  EXPECT_EQ(alias_find("office"), plant->next->next);
  EXPECT_EQ(alias_find("nope"), nullptr);
  // The alias and the row lookup reach the same row record, so plant->row points into the loaded
  // row table rather than holding a copy.
  EXPECT_EQ(plant->row, alias_row_find("Plant"));
  EXPECT_STREQ(alias_row_find("office")->database, "db/plant");
  EXPECT_EQ(alias_row_find("nope"), nullptr);

  const trigger_table& t = triggers();
  ASSERT_EQ(t.count, 1);
  EXPECT_EQ(t.alias_entries, 1);
  EXPECT_EQ(t.refs[0], CONTROL_A);
  EXPECT_EQ(t.callbacks[0], on_alias_control);

  // The initial state: inactive on every status tag, the message tags emptied.
  EXPECT_EQ(read_number(STATUS_A), 0);
  EXPECT_EQ(read_number(STATUS_B), 0);
  EXPECT_EQ(read_text(MESSAGE_A), "");
  EXPECT_EQ(read_number(MESSAGE_LONG), 0);
  for (DBALIAS* a = alias_list(); a; a = a->next) EXPECT_EQ(a->state, DBINACTIVE);
}

// The control tag is written before loading, so its value is read at load time. Only aliases wired
// to CONTROL_A start disabled; OFFICE has no control tag and stays enabled.
TEST_F(AliasTest, ControlTagReadAtStartDisablesTheAlias) {
  write_number(CONTROL_A, 1);
  load(kPlantRows);
  EXPECT_EQ(alias_find("PLANT")->control, ALIAS_DISABLED);
  EXPECT_EQ(alias_find("OFFICE")->control, ALIAS_ENABLED);
}

TEST_F(AliasTest, SameDatabaseByNameOrDatabaseText) {
  // LAB's database text differs from PLANT's only in letter case, which separates the
  // case-sensitive comparison of database texts from the case-insensitive match of alias names.
  load({{"PLANT", "db/plant"}, {"OFFICE", "db/plant"}, {"LAB", "DB/plant"}});
  struct {
    const char* a;
    const char* b;
    int same;
  } cases[] = {
      {"PLANT", "plant", 0},  // one alias, any case
      {"PLANT", "OFFICE", 0}, // two aliases, one database text
      {"PLANT", "LAB", -1},   // database texts differ in case
      {"PLANT", "NOPE", -1},  // a name without a row is another database
      {"nope", "NOPE", 0},
  };
  // alias_same_database returns 0 for one database and -1 otherwise. Two unknown names that match
  // ignoring case count as one database, while a known name and an unknown one do not.
  for (const auto& c : cases) EXPECT_EQ(alias_same_database(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST_F(AliasTest, ConnectParamsTakeTheDatabaseTextFromItsTagWhenItHoldsOne) {
  // PLANT's database text is backed by DATABASE_TEXT, while OFFICE has no such tag. Aliases are
  // looked up ignoring case, and an unknown alias makes connect_params_from_open return null.
  load({{"PLANT", "db/plant", VK_NO_REF, VK_NO_REF, VK_NO_REF, DATABASE_TEXT}, {"OFFICE", "db/office"}});
  // An empty tag leaves the archive's text.
  const connect_params* p = connect_params_from_open("u", "pw", "plant", "CLIENT1");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->user, "u");
  EXPECT_EQ(p->password, "pw");
  EXPECT_EQ(p->database, "db/plant");
  EXPECT_EQ(p->client_name, "CLIENT1");
  EXPECT_EQ(p->target, "NODE");
  EXPECT_EQ(p->flag, 0);

  // Once the tag holds a text, the next open takes it instead of the archive's "db/plant"; OFFICE,
  // with no tag, keeps its archive text.
  write_text(DATABASE_TEXT, "db/moved");
  EXPECT_EQ(connect_params_from_open("u", "pw", "PLANT", "CLIENT1")->database, "db/moved");
  EXPECT_EQ(connect_params_from_open("u", "pw", "OFFICE", "CLIENT1")->database, "db/office");
  EXPECT_EQ(connect_params_from_open("u", "pw", "NOPE", "CLIENT1"), nullptr);
}

TEST_F(AliasTest, ReopenUsesTheReconnectLoginFromItsSetting) {
  load({{"PLANT", "db/plant"}});
  HSOPEN session{};
  session.alias = alias_find("PLANT");
  std::snprintf(session.client_name, sizeof session.client_name, "CLIENT1");
  // Clearing both variables makes connect_params_default fall back to its built-in login. It
  // builds the re-open parameters from the session's alias row and client name, with no OPEN
  // request involved.
  unsetenv("VQ_RECONNECT_USER");
  unsetenv("VQ_RECONNECT_PASSWORD");
  const connect_params* p = connect_params_default(&session);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->user, "VQROOT");
  EXPECT_EQ(p->password, "TRELLUMX");
  EXPECT_EQ(p->database, "db/plant");
  EXPECT_EQ(p->client_name, "CLIENT1");

  // The next call picks these values up, so the variables are read on each call and not fixed at
  // load.
  setenv("VQ_RECONNECT_USER", "OPS", 1);
  setenv("VQ_RECONNECT_PASSWORD", "s3cret", 1);
  p = connect_params_default(&session);
  EXPECT_EQ(p->user, "OPS");
  EXPECT_EQ(p->password, "s3cret");
  // Cleared again so that later tests get the built-in login.
  unsetenv("VQ_RECONNECT_USER");
  unsetenv("VQ_RECONNECT_PASSWORD");
}

// Each case forces a state and a session count, then calls alias_set_state. SET returns 0, moves
// the state and writes alias_status_value of the new state to the status tag. KEEP returns 0 and
// leaves both unchanged. REFUSE returns -1 and leaves both unchanged. For example, CONNECTING to
// INACTIVE is allowed with no sessions but refused with one.
TEST_F(AliasTest, StateTableMovesRefusesAndKeeps) {
  load({{"PLANT", "db/plant", VK_NO_REF, STATUS_A}});
  DBALIAS* a = alias_find("PLANT");
  constexpr int SET = 0, KEEP = 1, REFUSE = 2;
  struct {
    uint32_t from, to;
    uint32_t sessions;
    int outcome;
  } cases[] = {
      {DBINACTIVE, DBINACTIVE, 0, SET},         {DBDISCONNECTING, DBINACTIVE, 1, SET},
      {DBCONNECTING, DBINACTIVE, 0, SET},       {DBCONNECTING, DBINACTIVE, 1, REFUSE},
      {DBACTIVE, DBINACTIVE, 0, REFUSE},        {DBFATALERROR, DBINACTIVE, 0, REFUSE},
      {DBCONNECTING, DBACTIVE, 1, SET},         {DBINACTIVE, DBACTIVE, 0, REFUSE},
      {DBFATALERROR, DBACTIVE, 1, REFUSE},      {DBFATALERROR, DBCONNECTING, 0, SET},
      {DBACTIVE, DBCONNECTING, 1, KEEP},        {DBDISCONNECTING, DBCONNECTING, 0, REFUSE},
      {DBFATALERROR, DBDISCONNECTING, 1, SET},  {DBINACTIVE, DBDISCONNECTING, 0, KEEP},
      {DBCONNECTING, DBDISCONNECTING, 0, REFUSE}, {DBCONNECTING, DBFATALERROR, 0, SET},
      {DBFATALERROR, DBFATALERROR, 0, SET},     {DBINACTIVE, DBFATALERROR, 0, REFUSE},
  };
  for (const auto& c : cases) {
    a->state = c.from;
    a->sessions = c.sessions;
    // -5 is not among the status values checked below, so finding it afterwards shows that the
    // call did not write the tag.
    write_number(STATUS_A, -5);
    const int rc = alias_set_state(a, c.to);
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    EXPECT_EQ(rc, c.outcome == REFUSE ? -1 : 0);
    EXPECT_EQ(a->state, c.outcome == SET ? c.to : c.from);
    EXPECT_EQ(read_number(STATUS_A), c.outcome == SET ? alias_status_value(c.to) : -5);
  }
  a->sessions = 0;
  const int16_t values[] = {0, 10, 20, 30, 110};
  // State numbers 0 to 4 map to the listed status values; for example, state 4 gives 110.
  for (uint32_t s = 0; s < 5; ++s) EXPECT_EQ(alias_status_value(s), values[s]);
}

TEST_F(AliasTest, LoadingHandsEveryOptionToTheBackendAndLeavesTheListAtItsStart) {
  tb_reset();
  char text[] = "-C -F 50 -Mode=BATCH -dbase -V 2";
  args_split(text);
  load({{"PLANT", "db/plant"}});
  EXPECT_EQ(tb_options(), (std::vector<std::string>{"C=<none>", "F=50", "M=ode=BATCH", "d=base", "V=2"}));
  const char* value = nullptr;
  EXPECT_EQ(args_next_option(&value), 'C');
  args_split(nullptr);
}

}  // namespace
