// Oracle sessions on logins shared by login text: the first session with a text logs in, every
// later one joins its users, and the last one to close logs off. Transactions belong to the login,
// so all sessions of one login commit and roll back together, as on one Oracle connection.
#include "backends/oracle/oci_session.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "backends/oracle/oci_options.h"
#include "backends/oracle/oci_report.h"
#include "backends/oracle/oci_retry.h"
#include "core/backend/backend_kit.h"
#include "core/backend/shared_logins.h"
#include "lib/hs_names.h"
#include "platform/os/os.h"

namespace {

constexpr int32_t kLoginPauseMs = 100;   // between two tries of a non-blocking olog
constexpr int32_t kLoginTriesPerSecond = 10;

// The process's logins, shared by login text.
sv_shared_logins<sv_login> oci_logins;

int transact(SVSESS* session, int function, const char* label) {
  sv_set_last_error(0);
  auto* s = oracle_session_of(session);
  if (!s || !s->login) {
    sv_set_last_error(ORA_NOT_CONNECTED);
    sv_report_oci_error(function, session, label, nullptr);
    return -1;
  }
  const int rc = function == FNC_HS_COMM ? oci_call_retry::ocom(&s->login->lda) : oci_call_retry::orol(&s->login->lda);
  sv_set_last_error(rc);
  if (!oci_failed(rc)) return 0;
  sv_report_oci_error(function, session, label, nullptr);
  return -1;
}

// A login text without its password (what follows the first '/' up to the first '@'; Oracle
// user names and passwords hold no '@'), and the password's digest.
struct login_identity {
  std::string key;
  uint64_t password_digest = 0;
};
login_identity identity_of(const char* text) {
  const std::string_view t(text);
  const size_t at = std::min(t.find('@'), t.size());
  const size_t slash = t.substr(0, at).find('/');
  if (slash == std::string_view::npos) return {std::string(t), os_secret_digest("", 0)};
  login_identity id;
  id.key.append(t.substr(0, slash + 1)).append(t.substr(at));
  id.password_digest = os_secret_digest(text + slash + 1, at - slash - 1);
  return id;
}

}  // namespace

size_t oci_login_count() { return oci_logins.logins.size(); }

bool oci_login_text(const connect_params& params, char* out, size_t size) {
  secret_text text;  // wiped as it goes
  if (!params.user.empty()) text.append(params.user).push_back('/').append(params.password);
  if (!params.target.empty()) {
    if (std::string_view(params.target).find('@') == std::string_view::npos) text.push_back('@');
    text.append(params.target);
  }
  const bool fits = text.size() < size;
  const size_t n = fits ? text.size() : 0;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return fits;
}

sv_login* sv_login_create(oracle_session* session, const char* text) {
  auto* login = new (std::nothrow) sv_login();
  if (!login) {
    sv_memory_refused();
    return nullptr;
  }
  session->login = login;  // the error text is asked of its login data area
  const oci_options& o = oci_settings();
  int32_t count = 0;
  for (;;) {
    const int rc = olog(&login->lda, login->hda, text, -1, nullptr, -1, nullptr, -1,
                        static_cast<uint32_t>(o.login_mode));
    sv_set_last_error(rc);
    if (rc == 0) return login;
    if (rc != ORA_WOULD_BLOCK) break;
    ++count;
    if (count / kLoginTriesPerSecond > o.timeout) break;
    oci_pause(kLoginPauseMs);
  }
  sv_report_oci_error(FNC_HS_OPEN, session, "olog", nullptr);
  session->login = nullptr;
  // A login that never completed still holds the layer's state behind its data area.
  if (login->lda.handle) ologof(&login->lda);
  delete login;
  return nullptr;
}

sv_login* sv_login_attach(oracle_session* session, const char* text) {
  login_identity id;
  try {
    id = identity_of(text);
  } catch (const std::bad_alloc&) {
    sv_memory_refused();
    return nullptr;
  }
  const auto same_login = [&](const sv_login& l) {
    return !l.lost && l.password_digest == id.password_digest && l.key == id.key;
  };
  const auto log_in = [&] {
    std::unique_ptr<sv_login> login(sv_login_create(session, text));
    if (login) {
      login->key = std::move(id.key);
      login->password_digest = id.password_digest;
    }
    return login;
  };
  return sv_login_attach(oci_logins, session, same_login, log_in, sv_memory_refused);
}

namespace {

// The open's work on the session record it made: null when it failed, the record deleted.
SVSESS* open_session(oracle_session* session, const connect_params& params) {
  session->name = params.client_name;
  session->client_name = session->name.c_str();
  // The login text holds the password: wiped also when memory refuses a step of the login.
  wiped_buffer<OCI_LOGIN_TEXT_BYTES> text;
  if (!oci_login_text(params, text.bytes, sizeof text.bytes)) {
    oci_too_long(FNC_HS_OPEN, session, "login");
    delete session;
    return nullptr;
  }
  sv_login* login = sv_login_attach(session, text.bytes);
  if (!login) {
    delete session;
    return nullptr;
  }
  session->login = login;
  sv_server_kind(session);
  return session;
}

}  // namespace

SVSESS* sv_open(const connect_params& params) {
  sv_set_last_error(0);
  auto* session = new (std::nothrow) oracle_session();
  if (!session) {
    sv_memory_refused();
    return nullptr;
  }
  return sv_memory_guarded([&] { return open_session(session, params); }, [&]() -> SVSESS* {
    // A session that joined its login leaves it as a close does.
    if (session->login) {
      sv_close(session);
      sv_memory_refused();
    } else {
      delete session;
    }
    return nullptr;
  });
}

uint16_t sv_server_kind(SVSESS* session) {
  constexpr uint16_t kOracle = 0x1010;
  if (session) session->server_kind = kOracle;
  return kOracle;
}

int sv_close(SVSESS* session) {
  sv_set_last_error(0);
  auto* s = oracle_session_of(session);
  if (!s) return 0;
  while (s->cursors) sv_close_cursor(s->cursors);
  if (sv_login* login = s->login) {
    sv_login_leave(oci_logins, login, s, [s](sv_login* last) {
      const int rc = oci_call_retry::ologof(&last->lda);
      sv_set_last_error(rc);
      if (oci_failed(rc)) sv_report_oci_error(FNC_HS_CLOS, s, "ologof", nullptr);
    });
  }
  s->login = nullptr;
  delete s;
  return 0;
}

int sv_commit(SVSESS* session) {
  return sv_memory_guarded([&] { return transact(session, FNC_HS_COMM, "ocom"); }, -1);
}
int sv_rollback(SVSESS* session) {
  return sv_memory_guarded([&] { return transact(session, FNC_HS_ROLL, "orol"); }, -1);
}
