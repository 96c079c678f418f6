// Loading the task archive in a real XBS_ARCV under the kernel server: archives built by the builder
// that load and run with their mailboxes served, and damaged or wrong ones that end the run with
// their fatal message (status 0 and the text on the task's tags, the text in the log) and exit
// code 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "tests/core/historian_fixture.h"

namespace {

using nlohmann::json;

// The archive's relative name, as the fatal messages give it for every number but -3.
constexpr const char* ARCHIVE = "ct/xbshist.ct";

// good_tree keys the task archive under PLANT and the global one under plant, and lists the alias
// table first and the mailbox table second; the two helpers below rely on that order, so a change
// that reorders the tables must read them before reordering.
json& task_tables(json& tree) { return tree["archives"]["PLANT/ct/xbshist.ct"]["tables"]; }
json& alias_table(json& tree) { return task_tables(tree)[0]; }
json& mailbox_table(json& tree) { return task_tables(tree)[1]; }
json& global_records(json& tree) { return tree["archives"]["plant/ct/global.ct"]["tables"][0]["records"]; }

// What is done to the task archive file after it was built.
enum class damage { none, bad_magic, cut_last_bytes, removed };

// change edits the tree before the build, after damages the built file, and key with number gives
// the catalogue message the run must end with.
struct fatal_case {
  const char* name;
  std::function<void(json&)> change;
  damage after;
  const char* key;
  int number;  // -1: the key takes only the archive name; -2: no argument at all; -3: the archive's
               // whole path
};

void PrintTo(const fatal_case& c, std::ostream* os) { *os << c.name; }

// For example NoMailboxTable formats F_CNT_MBX with ARCHIVE and 0; -2 formats the key alone and -1
// with the name alone.
std::string expected_text(const fatal_case& c) {
  if (c.number == -2) return msgcat_format(c.key);
  if (c.number == -1) return msgcat_format(c.key, ARCHIVE);
  return msgcat_format(c.key, ARCHIVE, c.number);
}

void no_change(json&) {}

class FatalArchive : public HistorianServerTest, public testing::WithParamInterface<fatal_case> {
 protected:
  // bad_magic overwrites the first two bytes in place, the rest kept since the stream opens for
  // reading and writing; cut_last_bytes drops the last two bytes; none leaves the file as built.
  void damage_archive(damage d) {
    const std::string path = task_archive_path();
    if (d == damage::removed) {
      std::filesystem::remove(path);
    } else if (d == damage::bad_magic) {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.write("XX", 2);
    } else if (d == damage::cut_last_bytes) {
      std::filesystem::resize_file(path, std::filesystem::file_size(path) - 2);
    }
  }
};

// The order matters: the tree is changed, built, the file damaged, then the historian started,
// which must exit 1 with status 0, the first 80 characters on its message tag, the full text in
// its log and its registration gone.
TEST_P(FatalArchive, EndsWithItsMessageAndExitCodeOne) {
  const fatal_case& c = GetParam();
  json tree = good_tree();
  c.change(tree);
  ASSERT_TRUE(build_archives(tree));
  damage_archive(c.after);
  child_proc historian = start_historian();
  ASSERT_GT(historian.pid, 0);
  EXPECT_EQ(wait_exit(historian), 1) << historian.pending;
  // The -3 cases name the archive by its full path from task_archive_path, not by ARCHIVE.
  const std::string text = c.number == -3 ? msgcat_format(c.key, task_archive_path()) : expected_text(c);
  EXPECT_EQ(status_value(), 0);
  EXPECT_EQ(message(), text.substr(0, 80));
  EXPECT_NE(log_text().find(text), std::string::npos) << log_text();
  EXPECT_FALSE(registered());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatalArchive,
    testing::Values(
        fatal_case{"NoArchive", no_change, damage::removed, "F_OPEN_CT", -3},
        fatal_case{"BadMagic", no_change, damage::bad_magic, "F_OPEN_CT", -3},
        fatal_case{"VersionAboveTheRange", [](json& t) { t["archives"]["PLANT/ct/xbshist.ct"]["version"] = "0x301"; },
                   damage::none, "F_OPEN_CT", -3},
        fatal_case{"VersionBelowTheRange", [](json& t) { t["archives"]["PLANT/ct/xbshist.ct"]["version"] = "0x1ff"; },
                   damage::none, "F_OPEN_CT", -3},
        fatal_case{"NoTables", [](json& t) { task_tables(t) = json::array(); }, damage::none, "F_NO_CTS", -1},
        fatal_case{"ShortLastMailboxRow", [](json& t) { mailbox_table(t)["records"] = {"5:1", "5:2"}; },
                   damage::cut_last_bytes, "F_READ_CT", -1},
        fatal_case{"MailboxTableWithoutData", [](json& t) { mailbox_table(t)["no_data"] = true; }, damage::none,
                   "F_READ_CT", -1},
        fatal_case{"UnknownTableType",
                   [](json& t) {
                     // Type 7 is placed first, so the table walk meets it before the known tables.
                     json unknown = {{"type", 7}, {"header_hex", "0000"}};
                     task_tables(t).insert(task_tables(t).begin(), unknown);
                   },
                   damage::none, "F_BAD_TYPE", -1},
        fatal_case{"NoMailboxTable", [](json& t) { task_tables(t).erase(1); }, damage::none, "F_CNT_MBX", 0},
        fatal_case{"TwoMailboxTablesFirst",
                   [](json& t) {
                     // Copied before the tables are replaced, giving mailbox, mailbox, alias; the
                     // count check reports 2 mailbox tables.
                     json mailboxes = mailbox_table(t);
                     task_tables(t) = {mailboxes, mailboxes, alias_table(t)};
                   },
                   damage::none, "F_CNT_MBX", 2},
        fatal_case{"NoAliasTable", [](json& t) { task_tables(t).erase(0); }, damage::none, "F_CNT_SYS", 0},
        fatal_case{"TwoAliasTablesFirst",
                   [](json& t) { task_tables(t).insert(task_tables(t).begin(), alias_table(t)); }, damage::none,
                   "F_CNT_SYS", 2},
        fatal_case{"TablesOfAnotherInstanceOnly",
                   [](json& t) {
                     // Both tables moved to instance 3 leave none for instance 0, and the mailbox
                     // count is the one reported, as 0.
                     alias_table(t)["header"]["instance"] = 3;
                     mailbox_table(t)["header"]["instance"] = 3;
                   },
                   damage::none, "F_CNT_MBX", 0},
        fatal_case{"MailboxRowsOfEightBytes", [](json& t) { mailbox_table(t)["record_size"] = 8; }, damage::none,
                   "F_BAD_MBOX_FMT", -1},
        fatal_case{"NoMailboxRows", [](json& t) { mailbox_table(t)["records"] = json::array(); }, damage::none,
                   "F_NO_MBX", -1},
        fatal_case{"MailboxTagOfAnotherType", [](json& t) { mailbox_table(t)["records"] = {"5:1", "1:20"}; },
                   damage::none, "F_BAD_MBX", -1},
        fatal_case{"MailboxTagUnknown", [](json& t) { mailbox_table(t)["records"] = {"5:99"}; }, damage::none,
                   "F_BAD_MBX", -1},
        fatal_case{"DuplicateMailbox", [](json& t) { mailbox_table(t)["records"] = {"5:1", "5:2", "5:1"}; },
                   damage::none, "F_DUP_MBX", -1},
        fatal_case{"MinuteTagIsAlsoAMailbox", [](json& t) { global_records(t)[0]["tag"] = "5:1"; }, damage::none,
                   "F_DUP_MBX", -1},
        fatal_case{"MinuteTagIsTheAliasControlTag", [](json& t) { global_records(t)[0]["tag"] = "1:30"; },
                   damage::none, "F_GTMINPROH", -2},
        fatal_case{"NoMinuteTagInGlobal", [](json& t) { global_records(t)[0]["key"] = 10; }, damage::none,
                   "F_BADMINTAG", -2},
        fatal_case{"NoGlobalArchive", [](json& t) { t["archives"].erase("plant/ct/global.ct"); }, damage::none,
                   "F_BADMINTAG", -2}),
    [](const testing::TestParamInfo<fatal_case>& info) { return std::string(info.param.name); });

struct good_case {
  const char* name;
  std::function<void(json&)> change;
};

void PrintTo(const good_case& c, std::ostream* os) { *os << c.name; }

class GoodArchive : public HistorianServerTest, public testing::WithParamInterface<good_case> {
 protected:
  // The rows of the first mailbox table of instance 0.
  static json mailbox_rows(json& tree) {
    // Tables without a layout count as not mailbox; instance -1 qualifies, so that variant's rows
    // are read, while the instance-4 copy is skipped. With no such table the result is an empty
    // array.
    for (const json& table : task_tables(tree)) {
      if (table.value("layout", "") == "mailbox" && table["header"]["instance"].get<int>() <= 0) return table["records"];
    }
    return json::array();
  }

  // The status of the reply to a request with an unserved code through the mailbox.
  int served_status(const test_client& client, vk_ref mailbox) {
    // An immediate request with id 7 and an empty body; -1 stands for a failed put, no reply or a
    // reply to another id, so only a real answer through that mailbox gives HSUNKNOWN.
    if (client_put(client, FNC_HS_IMMD, 7, {}, client.replies, mailbox) != 0) return -1;
    hs_reply reply;
    return client_reply(client, &reply) && reply.id == 7 ? reply.status : -1;
  }
};

// Each variant loads, runs, answers on every mailbox it lists and stops with exit code 0.
TEST_P(GoodArchive, RunsAndServesItsMailboxes) {
  json tree = good_tree();
  GetParam().change(tree);
  ASSERT_TRUE(build_archives(tree));
  child_proc historian;
  ASSERT_TRUE(start_running(&historian)) << historian.pending;
  test_client client;
  ASSERT_TRUE(client_register("CLIENT1", CLIENT1_REPLIES, &client));
  for (const json& row : mailbox_rows(tree)) {
    const std::string ref = row.get<std::string>();
    // Row 5:1 is sent to HIST_REQUESTS and any other row to HIST_REQUESTS_2.
    EXPECT_EQ(served_status(client, ref == "5:1" ? HIST_REQUESTS : HIST_REQUESTS_2), HSUNKNOWN) << ref;
  }
  client_leave(client);
  EXPECT_EQ(stop_historian(historian), 0) << historian.pending;
  EXPECT_EQ(message(), msgcat_lookup("S_SHUTDOWN"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoodArchive,
    testing::Values(
        good_case{"AliasesThenMailboxes", no_change},
        good_case{"MailboxesBeforeAliases",
                  [](json& t) { task_tables(t) = {mailbox_table(t), alias_table(t)}; }},
        good_case{"TwoMailboxesOldVersion",
                  [](json& t) {
                    // 0x200 is one above the refused 0x1ff; the rows list the second mailbox
                    // first.
                    t["archives"]["PLANT/ct/xbshist.ct"]["version"] = "0x200";
                    mailbox_table(t)["records"] = {"5:2", "5:1"};
                  }},
        good_case{"InstanceMinusOneAndOtherTables",
                  [](json& t) {
                    // Instance -1 must count as this one; inserted in front, the type-2 table and
                    // the instance-4 copy of the mailbox table leave the order other, foreign,
                    // alias, mailbox, and both must be passed over.
                    alias_table(t)["header"]["instance"] = -1;
                    mailbox_table(t)["header"]["instance"] = -1;
                    json other = {{"type", 2}, {"name", "OTHER"}, {"header_hex", "0000"}};
                    json foreign = mailbox_table(t);
                    foreign["header"]["instance"] = 4;
                    task_tables(t).insert(task_tables(t).begin(), foreign);
                    task_tables(t).insert(task_tables(t).begin(), other);
                  }},
        good_case{"SecondAliasTableAfterTheWalkStopped",
                  [](json& t) { task_tables(t).push_back(alias_table(t)); }}),
    [](const testing::TestParamInfo<good_case>& info) { return std::string(info.param.name); });

}  // namespace
