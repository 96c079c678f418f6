// The unique-index lookup in the data dictionary: the table's first unique index by name, its
// columns in their order in the index, then the describe of a select of those columns. Names
// enter the dictionary queries only as checked identifiers inside quoted literals; a table given
// without owner is looked up under the session's own user.
#include <cstring>
#include <string>

#include "backends/oracle/oci_backend.h"
#include "backends/oracle/oci_describe.h"
#include "backends/oracle/oci_prepare.h"
#include "backends/oracle/oci_report.h"
#include "backends/oracle/oci_retry.h"
#include "backends/oracle/oci_vars.h"
#include "core/backend/backend.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/string_helpers.h"

namespace {

constexpr int kNameBytes = 129;  // a dictionary name of up to Oracle's 128 characters and its NUL

// The login's user, upper-cased as Oracle keeps it: the text before '/' or '@'.
std::string session_user(const oracle_session* s) {
  if (!s || !s->login) return {};
  const char* text = s->login->key.c_str();
  std::string user(text, std::strcspn(text, "/@"));
  string_to_upper(user.data());
  return user;
}

struct query_cursor {
  cda_def cda{};
  bool open = false;
  SVSESS* session = nullptr;
  char value[kNameBytes] = {};
  ~query_cursor() {
    if (open) oci_close_area(session, &cda, FNC_HS_UNIQ, nullptr);
  }
};

// Opens, parses, defines column 1 and executes; false reported with the failing call's label.
bool run_query(SVSESS* session, query_cursor& q, const std::string& text) {
  auto* s = oracle_session_of(session);
  const char* label = "oopen";
  int rc = s && s->login ? oci_call_retry::oopen(&q.cda, &s->login->lda) : ORA_NOT_CONNECTED;
  if (rc == 0) {
    q.open = true;
    q.session = session;
    label = "osql3_oparse";
    rc = sv_parse(session, &q.cda, text.c_str());
  }
  if (rc == 0) {
    label = "odefin";
    rc = odefin(&q.cda, 1, q.value, kNameBytes, OCI_EXT_STRING, -1, nullptr, nullptr, -1, -1, nullptr, nullptr);
  }
  if (rc == 0) {
    label = "oexec";
    rc = oci_call_retry::oexec(oci_login_of(session), &q.cda);
  }
  sv_set_last_error(rc);
  if (rc == 0) return true;
  sv_report_oci_error(FNC_HS_UNIQ, session, label, text.c_str());
  return false;
}

// The next row's value; false at the end (sv_last_error 1403) or on a failure (reported).
bool next_value(SVSESS* session, query_cursor& q, const std::string& text) {
  const int rc = oci_call_retry::ofetch(oci_login_of(session), &q.cda);
  if (rc == ORA_TRUNCATED) {
    // A name longer than any Oracle identifier would be looked up cut: refused.
    oci_too_long(FNC_HS_UNIQ, session, "dictionary name");
    return false;
  }
  sv_set_last_error(rc == ORA_NULL_VALUE ? 0 : rc);
  if (sv_last_error == 0) return true;
  sv_report_oci_error(FNC_HS_UNIQ, session, "ofetch", text.c_str());
  return false;
}

SVDA* describe_unique_index(SVSESS* session, char* table) {
  if (!table) return nullptr;
  string_to_upper(table);
  std::string text = table;
  std::string owner, name = text;
  if (const size_t dot = text.rfind('.'); dot != std::string::npos) {
    owner = text.substr(0, dot);
    name = text.substr(dot + 1);
    if (!owner.empty() && owner.back() == '\\') {
      owner.pop_back();
      text = owner + "." + name;
    }
  } else {
    owner = session_user(oracle_session_of(session));
  }
  if (!oci_identifier_ok(name) || (!owner.empty() && !oci_identifier_ok(owner))) {
    sv_set_last_error(OCI_BAD_NAME);
    sv_report_oci_error(FNC_HS_UNIQ, session, "oparse", nullptr);
    return nullptr;
  }
  const std::string owned = owner.empty() ? std::string() : msg_format(" and table_owner = '%s'", owner.c_str());
  const std::string index_query =
      msg_format("select index_name from sys.all_indexes where table_name = '%s'%s and uniqueness = 'UNIQUE' "
                 "order by index_name",
                 name.c_str(), owned.c_str());
  std::string index;
  {
    query_cursor q;
    if (!run_query(session, q, index_query) || !next_value(session, q, index_query)) return nullptr;
    index = q.value;
  }
  if (!oci_identifier_ok(index, kNameBytes - 1)) {
    sv_set_last_error(OCI_BAD_NAME);
    sv_report_oci_error(FNC_HS_UNIQ, session, "ofetch", index_query.c_str());
    return nullptr;
  }
  const std::string column_query =
      msg_format("select column_name from sys.all_ind_columns where table_name = '%s'%s and index_name = '%s' "
                 "order by column_position",
                 name.c_str(), owned.c_str(), index.c_str());
  std::string columns;
  {
    query_cursor q;
    if (!run_query(session, q, column_query)) return nullptr;
    while (next_value(session, q, column_query)) {
      if (!oci_identifier_ok(q.value, kNameBytes - 1)) {
        sv_set_last_error(OCI_BAD_NAME);
        sv_report_oci_error(FNC_HS_UNIQ, session, "ofetch", column_query.c_str());
        return nullptr;
      }
      if (!columns.empty()) columns += ", ";
      columns += q.value;
    }
    if (sv_last_error != ORA_NO_DATA) return nullptr;
  }
  sv_set_last_error(0);
  if (columns.empty()) {
    sv_set_last_error(ORA_NO_DATA);
    return nullptr;
  }
  return sv_describe_index_columns(
      session, columns, text.c_str(),
      [](SVSESS* on, char* select) { return sv_describe_text(on, select, FNC_HS_UNIQ); }, "select %s from %s");
}

}  // namespace

SVDA* sv_describe_unique_index(SVSESS* session, char* table) {
  sv_set_last_error(0);
  return sv_memory_guarded([&] { return describe_unique_index(session, table); }, nullptr);
}
