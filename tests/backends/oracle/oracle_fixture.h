// An Oracle user of the test's own on the private PostgreSQL server through the OCI layer (made
// with the layer's setup command), plain OCI calls beside the back-end to make and read tables, and
// a back-end session on the user.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/backend/backend.h"

// The layer's setup and the user (idempotent); false when the command fails.
bool oracle_make_user(const std::string& user, const std::string& password);
// Each statement on a login of its own (committed at the end); the first column of the last
// statement's rows as integers when it is a SELECT.
std::vector<int32_t> oracle_run(const std::string& login, const std::vector<std::string>& statements);
// The first column of a SELECT as texts.
std::vector<std::string> oracle_texts(const std::string& login, const std::string& select);

class OracleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The back-end's login of the test user on VQTEST.
  connect_params params() const;
  std::string login() const { return user_ + "/" + password_ + "@VQTEST"; }
  std::vector<int32_t> stored(const std::string& select) {
    sv_commit(session_);
    return oracle_run(login(), {select});
  }
  // Described, given one-row-per-request buffers and prepared; null with the code kept.
  SVSTMT* prepare(const std::string& sql, int32_t param_rows, int32_t result_rows);

  std::string user_;
  std::string password_;
  SVSESS* session_ = nullptr;
};

// Parameter row r of entry e: a number by the entry's type, or a text.
void oracle_put(SVDA* d, int32_t e, int32_t r, double number);
void oracle_put(SVDA* d, int32_t e, int32_t r, const std::string& text);
std::string oracle_text_at(const SVDA* d, int32_t e, int32_t r);
