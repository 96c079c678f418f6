// The kernel, tags and archives of the alias tests.
#include "tests/core/alias_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/aliases/alias_control.h"
#include "core/aliases/alias_loading.h"
#include "core/aliases/alias_reconnect.h"
#include "core/base/task_options.h"
#include "core/base/task_state.h"
#include "core/base/trigger_table.h"
#include "core/handlers/open_handler.h"
#include "core/protocol/mailbox_reply.h"
#include "core/sessions/sessions.h"
#include "lib/byte_order.h"
#include "lib/ct_archive.h"
#include "lib/log_file.h"
#include "tests/core/test_backend.h"

// The field order is the database tag, control, status and message refs packed as u32, then the
// name padded to ALIAS_ROW_NAME_BYTES and the database text padded to alias_row_text_bytes().
std::vector<uint8_t> alias_row_bytes(const alias_row_fields& row) {
  std::vector<uint8_t> out;
  le_put_u32(out, vk_ref_pack(row.database_tag));
  le_put_u32(out, vk_ref_pack(row.control));
  le_put_u32(out, vk_ref_pack(row.status));
  le_put_u32(out, vk_ref_pack(row.message));
  le_put_text(out, row.name, ALIAS_ROW_NAME_BYTES);
  le_put_text(out, row.database, alias_row_text_bytes());
  return out;
}

void AliasTest::SetUp() {
  vk_config c;
  // Status and message tags start with values that loading must overwrite.
  auto tag = [&](vk_ref ref, int16_t type, uint16_t capacity = 80) {
    vk_tag_config t;
    t.ref = ref;
    t.type = type;
    t.capacity = capacity;
    t.number = type == VK_DIGITAL ? 0 : 99;
    t.text = type == VK_MESSAGE && ref != DATABASE_TEXT ? "old" : "";
    c.tags.push_back(t);
  };
  tag(CONTROL_A, VK_DIGITAL);
  tag(STATUS_A, VK_ANALOG);
  tag(MESSAGE_A, VK_MESSAGE, 120);
  tag(CONTROL_B, VK_DIGITAL);
  tag(STATUS_B, VK_ANALOG);
  tag(MESSAGE_LONG, VK_LONG);
  tag(DATABASE_TEXT, VK_MESSAGE, 255);
  // The historian and client tasks, registered below; each test reads and writes through their
  // task numbers.
  c.tasks = {{"XBS_ARCV", "", "", "", VK_NO_REF, VK_NO_REF}, {"CLIENT1", "", "", "", VK_NO_REF, VK_NO_REF}};
  std::string error;
  ASSERT_EQ(vk_create_private(c, &error), 0) << error;
  hist = vk_register("XBS_ARCV", "historian");
  client = vk_register("CLIENT1", "client");
  ASSERT_GE(hist, 0);
  ASSERT_GE(client, 0);
  // The historian task is pointed at this fixture's program, and the old program is kept so that
  // TearDown can put it back.
  hist_task().task_number = hist;
  saved_program_ = hist_task().program;
  hist_task().program = &program_;
  // The settings are saved because open_log turns logging on and changes the level.
  saved_settings_ = hist_options();
  // This clears back-end, trigger, alias and request state that an earlier test could have left.
  tb_reset();
  trigger_table_free();
  aliases_reset();
  clear_current_request();
  aliases_install_session_hooks(hist_reopen_session);
}

void AliasTest::TearDown() {
  // Sessions are closed before the back-end is reset and before the kernel is detached; the saved
  // program and settings are then restored.
  sessions_close_all();
  tb_reset();
  log_close();
  hist_options() = saved_settings_;
  hist_task().program = saved_program_;
  sessions_set_hooks(session_hooks{});
  aliases_reset();
  trigger_table_free();
  hist_task().task_number = -1;
  vk_detach();
}

int load_alias_archive(ct_scratch& scratch, const std::vector<alias_row_fields>& rows, uint32_t record_size) {
  std::vector<uint8_t> records;
  for (const alias_row_fields& r : rows) {
    std::vector<uint8_t> b = alias_row_bytes(r);
    // Each row is padded with zeros to record_size, or cut short when record_size is smaller than
    // the row.
    b.resize(record_size);
    records.insert(records.end(), b.begin(), b.end());
  }
  scratch.write_archive("xbshist.ct", {ct_table(0, "ALIAS", le16({0}), record_size, records)});
  ct_handle h;
  if (ct_open(&h, scratch.dir().c_str(), "xbshist.ct") != CT_OK || ct_select(&h, 0) != CT_OK) {
    ADD_FAILURE() << "the alias archive does not open";
    return -1;
  }
  // The path given here is the name used in load messages; the fatal tests format it as
  // "ct/xbshist.ct".
  const int rc = load_system_table(&h, "ct/xbshist.ct");
  // The archive is closed whatever load_system_table returned.
  ct_close(&h);
  return rc;
}

void AliasTest::load(const std::vector<alias_row_fields>& rows, uint32_t record_size) {
  EXPECT_EQ(load_alias_archive(scratch, rows, record_size), 0);
}

HSOPEN* AliasTest::open_session(const char* alias_name, const char* name) {
  DBALIAS* alias = alias_find(alias_name);
  session_request r{"u", "pw", alias_name, "CLIENT1", name, 0, 0, client};
  HSOPEN* s = session_new(r, alias);
  const connect_params* p = connect_params_from_open("u", "pw", alias_name, "CLIENT1");
  // The state goes to connecting before the connect and to active only after the session is
  // listed, the same order the open handler uses.
  EXPECT_NE(alias_set_state(alias, DBCONNECTING), -1);
  EXPECT_EQ(session_connect(s, *p, 0), 0);
  session_list_add(s);
  EXPECT_EQ(alias_set_state(alias, DBACTIVE), 0);
  return s;
}

int16_t AliasTest::read_number(vk_ref ref) {
  vk_value v;
  EXPECT_EQ(vk_read(hist, &ref, 1, &v), 0);
  // A long tag's value is cut to int16 so that callers compare it like the others.
  return v.type == VK_LONG ? static_cast<int16_t>(v.i32) : v.i16;
}

std::string AliasTest::read_text(vk_ref ref) {
  char buffer[256] = {};
  vk_value v;
  v.text = buffer;
  // The string is built from v.length rather than from a terminator; the zeroed buffer keeps one
  // byte spare.
  v.capacity = sizeof buffer - 1;
  EXPECT_EQ(vk_read(hist, &ref, 1, &v), 0);
  return std::string(buffer, v.length);
}

void AliasTest::write_number(vk_ref ref, int16_t value) {
  vk_value v;
  // Both i16 and i32 are set, so the same write serves analog and long tags.
  v.i16 = value;
  v.i32 = value;
  ASSERT_EQ(vk_write(hist, &ref, 1, &v), 0);
}

void AliasTest::write_text(vk_ref ref, const std::string& text) {
  vk_value v = vk_text_value(text.c_str());
  ASSERT_EQ(vk_write(hist, &ref, 1, &v), 0);
}

void AliasTest::client_write(vk_ref ref, int16_t value) {
  vk_value v;
  v.i16 = value;
  v.i32 = value;
  ASSERT_EQ(vk_write(client, &ref, 1, &v), 0);
}

int32_t AliasTest::poll_controls() { return wait_step(POLL_FOR_CHANGE, triggers().alias_entries + 1); }

void AliasTest::open_log(int level) {
  // These variables are set before log_open so that the log file lands under the scratch
  // directory, where log_text reads it through log_path.
  setenv("VQAPP", scratch.dir().c_str(), 1);
  setenv("VQNAME", "suite", 1);
  setenv("VQDOMAIN", "plant", 1);
  setenv("VQUSER", "op", 1);
  hist_options().log_on = true;
  hist_options().log_level = level;
  ASSERT_EQ(log_open("xb"), 0);
}

std::string AliasTest::log_text() {
  std::ifstream in(log_path());
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}
