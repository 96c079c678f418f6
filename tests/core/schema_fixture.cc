// Schema archives built with vq_ctbuild, and sessions on the test back-end.
#include "tests/core/schema_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "core/base/task_state.h"
#include "core/schema/schema_catalogue.h"
#include "core/schema/schema_loading.h"
#include "core/sessions/sessions.h"
#include "lib/msgcat.h"
#include "tests/core/test_backend.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {
// A braced list of one row reads as that row itself; rows are always an array.
json rows_of(const json& rows) { return rows.is_array() ? rows : json::array({rows}); }
}  // namespace

json schema_column_json(int role, const char* name, const char* type, const char* size) {
  return {{"role", role}, {"column", name}, {"type", type}, {"size", size}};
}

json schema_table_json(const char* schema, int max_records, const json& columns) {
  return {{"layout", "schema"},
          {"name", *schema ? std::string(schema).substr(0, 10) : std::string("NONAME")},
          {"header", {{"schema", schema}, {"max_records", max_records}}},
          {"records", rows_of(columns)}};
}

json index_list_json(const char* schema, const json& indexes) {
  return {{"layout", "schema_index"},
          {"name", std::string(schema).substr(0, 8) + "IX"},  // "IX" alone for an empty name
          {"header", {{"schema", schema}}},
          {"records", rows_of(indexes)}};
}

schema_scratch::schema_scratch() {
  static int serial = 0;
  dir_ = fs::temp_directory_path() / ("vq_schema_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
  fs::remove_all(dir_);
  fs::create_directories(dir_ / "ct");
  std::snprintf(hist_task().ct_directory, sizeof hist_task().ct_directory, "%s", dir_.c_str());
  // The catalogue is process-wide: when the one in place lacks the historian's texts (none, or
  // the client library's own), put the historian's in its place and give the old one back
  // afterwards, so that later tests find the catalogue as they left it.
  if (std::string_view(msgcat_lookup("ERR_TABLE_NAME")) == "ERR_TABLE_NAME") {
    setenv("VQROOT", VQ_SOURCE_DIR, 1);
    saved_catalogue_ = msgcat_current();
    own_catalogue_ = msgcat_load_tree(nullptr, "vqrthist");
    msgcat_set_current(own_catalogue_);
  }
  schema_free_all();
}

schema_scratch::~schema_scratch() {
  schema_free_all();
  if (own_catalogue_) {
    msgcat_set_current(saved_catalogue_);
    msgcat_free(own_catalogue_);
  }
  hist_task().ct_directory[0] = '\0';
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

bool schema_scratch::build(const json& tables) const {
  const fs::path description = dir_ / "schema.json";
  std::ofstream(description) << json{{"tables", tables}}.dump();
  const std::string command = std::string(VQ_BIN_DIR) + "/vq_ctbuild build " + description.string() + " -o " +
                              (dir_ / "ct" / "dbschema.ct").string();
  return std::system(command.c_str()) == 0;
}

std::string schema_scratch::load(const json& tables) const {
  EXPECT_TRUE(build(tables));
  testing::internal::CaptureStdout();
  load_schemas();
  return testing::internal::GetCapturedStdout();
}

HSOPEN* schema_test_session(const char* name, int16_t client_task) {
  session_request r{"u", "p", "DB1", "CLIENT", name, 0x00050002, 0x00050001, client_task};
  HSOPEN* s = session_new(r, nullptr);
  EXPECT_NE(s, nullptr);
  connect_params p;
  p.database = "DB1";
  p.client_name = "CLIENT";
  EXPECT_EQ(session_connect(s, p, 0), 0);
  session_list_add(s);
  return s;
}

std::vector<std::string> prepared_texts() {
  std::vector<std::string> out;
  const std::string prefix = "sv_prepare_ex ";
  for (const std::string& call : tb_calls())
    if (call.rfind(prefix, 0) == 0) out.push_back(call.substr(prefix.size()));
  return out;
}
