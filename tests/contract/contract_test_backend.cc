// The contract run against the core's test back-end (tests/core/test_backend.h), whose world is
// scripted: the table, the statements of the cases and the refusal of row 2 by "the unique index";
// the date table appears when its CREATE runs.
#include <algorithm>

#include "lib/hs_names.h"
#include "tests/contract/contract.h"
#include "tests/core/test_backend.h"

namespace {

const std::vector<tb_column> kColumns = {{SVDA_LONG_ANALOG, 4, 0, 0, "ID"}, {SVDA_MESSAGE, 11, 0, 10, "NAME"}};

// The date table exists once its CREATE has run.
void create_date_table(const std::string& call) {
  if (call == "sv_exec " + contract_date_table(nullptr))
    tb_add_table(CONTRACT_DATE_TABLE, {{SVDA_LONG_ANALOG, 4, SVDA_CLASS_DATE, 0, "D"}}, {});
}

connect_params setup() {
  tb_reset();
  tb_add_table("CT", kColumns, {kColumns[0]});
  tb_statement select{CONTRACT_SELECT, {}, kColumns, {}, 0, {}};
  for (int64_t id = 1; id <= 7; ++id) select.rows.push_back({id, "N" + std::to_string(id)});
  tb_add_statement(select);
  tb_add_statement({CONTRACT_SELECT_NONE, {}, kColumns, {}, 0, {}});
  tb_add_statement({CONTRACT_SELECT_ABOVE, {kColumns[0]}, kColumns, {{6, "N6"}, {7, "N7"}}, 0, {}});
  tb_add_statement({CONTRACT_INSERT, kColumns, {}, {}, 0, {{2, -239}}});
  tb_add_statement({CONTRACT_MISSING, {}, {}, {}, TB_NO_TABLE, {}});
  tb_add_statement({CONTRACT_UPDATE_NONE, {}, {}, {}, 0, {{0, TB_NO_ROWS}}});
  tb_add_statement({CONTRACT_DELETE_NONE, {}, {}, {}, 0, {{0, TB_NO_ROWS}}});
  tb_add_statement({CONTRACT_DELETE_LAST, {}, {}, {}, 0, {}});
  tb_add_statement({contract_date_table(nullptr), {}, {}, {}, 0, {}});
  tb_watch_calls(create_date_table);
  connect_params p;
  p.database = "CONTRACT";
  p.client_name = "CONTRACT";
  return p;
}

void teardown() { tb_reset(); }

std::vector<int32_t> stored_ids(SVSESS*) {
  std::vector<int32_t> ids = {1, 2, 3, 4, 5, 6, 7};
  for (const tb_executed_row& row : tb_executed()) {
    if (row.text == CONTRACT_INSERT) ids.push_back(static_cast<int32_t>(std::get<int64_t>(row.values[0])));
    if (row.text == CONTRACT_DELETE_LAST) std::erase(ids, 7);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

const contract_backend contract_adapter = {"test back-end", setup, teardown, stored_ids, TB_NO_ROWS};
