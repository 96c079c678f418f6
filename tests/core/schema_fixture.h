// Schema archives for tests: a description of tables built into ct/dbschema.ct by the real
// vq_ctbuild under a scratch CT directory, then loaded; and a session on the test back-end.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/msgcat.h"

struct HSOPEN;

// A column row of the "schema" and "schema_ts" layouts.
nlohmann::ordered_json schema_column_json(int role, const char* name, const char* type, const char* size = "");
// A type 3 table schema (the CT table takes the schema's first 10 characters as its name).
nlohmann::ordered_json schema_table_json(const char* schema, int max_records, const nlohmann::ordered_json& columns);
// A type 4 index list: {columns, number, unique} per index.
nlohmann::ordered_json index_list_json(const char* schema, const nlohmann::ordered_json& indexes);

class schema_scratch {
 public:
  schema_scratch();
  ~schema_scratch();
  // Writes the archive of these tables with vq_ctbuild; false when the tool refused it.
  bool build(const nlohmann::ordered_json& tables) const;
  // build, then load_schemas; returns what the loading printed (its reports before registration).
  std::string load(const nlohmann::ordered_json& tables) const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  msgcat* saved_catalogue_ = nullptr;
  msgcat* own_catalogue_ = nullptr;
};

// A listed session on the test back-end's database DB1, with a connection.
HSOPEN* schema_test_session(const char* name = "S1", int16_t client_task = 7);

// The texts the back-end was asked to prepare, in order.
std::vector<std::string> prepared_texts();
