// A private kernel with a historian task and the tags of two aliases, and alias tables loaded
// from real task archives written to a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/aliases/aliases.h"
#include "core/base/program.h"
#include "core/base/task_options.h"
#include "core/sessions/sessions.h"
#include "platform/kernel/kernel.h"
#include "tests/lib/ct_fixture.h"

// Tags of the kernel: control, status and message tags of alias A and B, a long message tag, and
// a database-text tag.
inline constexpr vk_ref CONTROL_A{0, 20};
inline constexpr vk_ref STATUS_A{1, 21};
inline constexpr vk_ref MESSAGE_A{3, 20};
inline constexpr vk_ref CONTROL_B{0, 22};
inline constexpr vk_ref STATUS_B{1, 23};
inline constexpr vk_ref MESSAGE_LONG{4, 24};
inline constexpr vk_ref DATABASE_TEXT{3, 25};

// One alias row as the archive holds it.
struct alias_row_fields {
  std::string name;
  std::string database;
  vk_ref control = VK_NO_REF;
  vk_ref status = VK_NO_REF;
  vk_ref message = VK_NO_REF;
  vk_ref database_tag = VK_NO_REF;
};
std::vector<uint8_t> alias_row_bytes(const alias_row_fields& row);
// Writes the rows (each padded to record_size) as the alias table of xbshist.ct in the scratch
// directory and loads it with load_system_table: its result, or -1 (and a test failure) when the
// archive cannot be opened.
int load_alias_archive(ct_scratch& scratch, const std::vector<alias_row_fields>& rows, uint32_t record_size);

class AliasTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a task archive with one alias table of these rows (of record_size bytes each) and loads
  // it with load_system_table.
  void load(const std::vector<alias_row_fields>& rows, uint32_t record_size = ALIAS_ROW_BYTES);
  // A session opened on the alias as the open handler does it: connecting, connection, active.
  HSOPEN* open_session(const char* alias_name, const char* name = "S1");
  int16_t read_number(vk_ref ref);
  std::string read_text(vk_ref ref);
  void write_number(vk_ref ref, int16_t value);
  void write_text(vk_ref ref, const std::string& text);
  // A write by the client task, which the historian's wait sees as a change.
  void client_write(vk_ref ref, int16_t value);
  // The control tags' part of the event loop: one poll over the alias entries.
  int32_t poll_controls();
  // Opens the day's log under the scratch directory at this log level, and reads it back.
  void open_log(int level);
  std::string log_text();

  int16_t hist = -1;
  int16_t client = -1;
  ct_scratch scratch;

 private:
  hist_program program_{.task_name = "XBS_ARCV", .description = "historian", .log_prefix = "XB"};
  const hist_program* saved_program_ = nullptr;
  hist_settings saved_settings_;
};
