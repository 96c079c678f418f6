// The contract run against the dBASE engine, on a scratch database directory.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "backends/xbase/engine/engine_errors.h"
#include "tests/contract/contract.h"

namespace {

// The scratch database directory that setup creates and teardown removes, so setup must run first.
std::string g_dir;

// One statement prepared, run and closed; its rows fetched into ids when it has results.
int run(SVSESS* s, const std::string& sql, std::vector<int32_t>* ids = nullptr) {
  // The copy is needed because sv_describe_sql takes a writable buffer; text is set back to sql
  // before sv_prepare_ex, so prepare never sees what describe did to it.
  std::string text = sql;
  SVDA* params = nullptr;
  SVDA* results = nullptr;
  if (sv_describe_sql(s, text.data(), &params, &results) != 0) return -1;
  // Room for 16 rows, the same batch size that sv_fetch asks for below.
  if (results && svda_alloc_rows(results, 16) != 0) return -1;
  text = sql;
  SVSTMT* c = sv_prepare_ex(s, text.data(), params, results, 1);
  if (!c) return -1;
  int rc = sv_exec(c);
  // Rows are fetched only when the caller wants ids and the statement has results; a batch shorter
  // than 16 ends the loop, so the 7 seeded rows take one fetch of 7.
  while (rc == 0 && ids && c->results) {
    const int got = sv_fetch(c, 16);
    if (got < 0) rc = -1;
    for (int r = 0; r < got; ++r) {
      const svda_var& v = c->results->var[0];
      int32_t id = 0;
      // Reads column 0 of row r at offset r * width; with a width of 4, row 2 is bytes 8 to 11.
      std::memcpy(&id, v.data + size_t(r) * v.width, sizeof id);
      ids->push_back(id);
    }
    if (got < 16) break;
  }
  // The cursor is closed on every path once prepare has succeeded, including a failed fetch.
  sv_close_cursor(c);
  return rc;
}

connect_params setup() {
  char tmpl[] = "/tmp/contract_xbase_XXXXXX";
  g_dir = mkdtemp(tmpl);
  connect_params p;
  p.database = g_dir;
  p.client_name = "CONTRACT";
  SVSESS* s = sv_open(p);
  if (s) {
    // Seeds table CT with ids 1 to 7 under a unique index on ID; each run's result is ignored.
    run(s, "CREATE TABLE CT (ID INT, NAME CHAR(10))");
    run(s, "CREATE UNIQUE INDEX CT_ID ON CT (ID)");
    for (int id = 1; id <= 7; ++id)
      run(s, "INSERT INTO CT (ID, NAME) VALUES (" + std::to_string(id) + ", 'N" + std::to_string(id) + "')");
    sv_close(s);
  }
  return p;
}

void teardown() {
  std::filesystem::remove_all(g_dir);
  sv_shutdown();
}

std::vector<int32_t> stored_ids(SVSESS* s) {
  std::vector<int32_t> ids;
  run(s, CONTRACT_SELECT, &ids);
  return ids;
}

}  // namespace

// XB_NOTFOUND is given to the contract as this engine's not-found code.
const contract_backend contract_adapter = {"dBASE engine", setup, teardown, stored_ids, XB_NOTFOUND};
