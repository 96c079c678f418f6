// The report of the last failure, one per process, its operation in hand, the report of memory
// refused, and the report kept while a failure is passed over. Kept apart from the rest of the kit
// so that a program which links a back-end's error table alone (the parser's fuzz target) needs
// nothing else of it.
#include <new>

#include "core/backend/backend_kit.h"
#include "core/backend/zalloc.h"
#include "lib/hs_names.h"
#include "lib/msgcat.h"

sv_report_record& sv_report() {
  static sv_report_record report;
  return report;
}

sv_operation& sv_in_hand() { return sv_report().in_hand; }

void sv_in_hand_begin(const SVSESS* session, int function, const char* statement) {
  sv_operation& op = sv_in_hand();
  op.session = session;
  op.function = function;
  op.has_statement = statement != nullptr;
  op.statement = statement ? statement : "";
  op.logged = false;
  op.client.clear();
  op.state_text.clear();
  op.line.clear();
  op.link_lost = false;
  op.login_refused = false;
  op.gave_up = false;
}

sv_error_context sv_in_hand_context() {
  const sv_operation& op = sv_in_hand();
  sv_error_context c;
  c.function = op.function;
  c.statement = op.has_statement ? op.statement.c_str() : nullptr;
  c.logged = op.logged;
  c.client = op.client.empty() ? nullptr : op.client.c_str();
  c.state_text = op.state_text.empty() ? nullptr : op.state_text.c_str();
  c.line = op.line.empty() ? nullptr : op.line.c_str();
  c.link_lost = op.link_lost;
  c.login_refused = op.login_refused;
  c.gave_up = op.gave_up;
  return c;
}

void sv_report_clear() {
  sv_set_last_error(0);
  sv_report().text.clear();
  if (void (*clear)() = sv_layout_current().clear_error) clear();
}

void sv_memory_refused() {
  const sv_layout& layout = sv_layout_current();
  if (layout.memory_error != 0) sv_set_last_error(layout.memory_error);
  if (!layout.memory_reported) return;
  // Memory is short here: a text that cannot be copied leaves the report without one.
  try {
    sv_report().text = msgcat_lookup("ERR_HSMEMORY");
  } catch (const std::bad_alloc&) {
    sv_report().text.clear();
  }
  sv_report().status = HSMEMORY;
  sv_in_hand_begin(nullptr, 0, nullptr);
  sv_in_hand().logged = layout.memory_logged;
}

sv_report_kept sv_report_keep() { return {sv_report(), sv_last_error}; }

void sv_report_restore(const sv_report_kept& kept) {
  sv_report() = kept.record;
  sv_set_last_error(kept.code);
}
