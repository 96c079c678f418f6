// Logins: the login text, the names file, libpq's connection (waiting or asynchronous), log off,
// commit, rollback and the message texts.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform/oci/oci.h"
#include "platform/oci/oci_cursor.h"
#include "platform/oci/oci_error.h"
#include "platform/oci/oci_session.h"
#include "platform/os/secret_text.h"

namespace {

const char hda_magic[8] = {'V', 'Q', 'O', 'C', 'I', 'H', 'D', 'A'};

std::string arg_text(const char* p, int len) {
  if (!p) return {};
  if (len < 0) return p;
  return std::string(p, std::size_t(len));
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Oracle's rule for a user name: a letter, then letters, digits, '_', '$', '#'; at most 30.
bool user_name_ok(const std::string& u) {
  if (u.empty() || u.size() > 30 || !std::isalpha(static_cast<unsigned char>(u[0]))) return false;
  for (char c : u)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$' && c != '#') return false;
  return true;
}

// The password is held in a text that wipes itself (platform/os/secret_text.h), as is the login
// text it is split from.
struct login_parts {
  std::string user, connect;
  secret_text password;
};

std::size_t arg_length(const char* p, int len) { return !p ? 0 : len < 0 ? std::strlen(p) : std::size_t(len); }

login_parts split_login(const char* uid, int uidl, const char* pswd, int pswdl, const char* conn, int connl) {
  login_parts p;
  secret_text text;
  text.append(uid, arg_length(uid, uidl));
  const std::string_view whole(text.data(), text.size());
  // The connect name follows the first '@' (Oracle passwords hold none).
  std::size_t end = whole.size();
  if (std::size_t at = whole.find('@'); at != std::string_view::npos) {
    p.connect = std::string(whole.substr(at + 1));
    end = at;
  }
  std::size_t slash = whole.substr(0, end).find('/');
  if (slash != std::string_view::npos) {
    p.password.append(whole.data() + slash + 1, end - slash - 1);
    end = slash;
  }
  p.user = trim(std::string(whole.substr(0, end)));
  if (pswd && pswdl != 0) p.password.assign(pswd, arg_length(pswd, pswdl));
  if (conn && connl != 0) p.connect = arg_text(conn, connl);
  p.connect = trim(p.connect);
  while (!p.connect.empty() && p.connect[0] == '@') p.connect.erase(0, 1);
  return p;
}

// The libpq connection string of a connect name, from the names file; false when it has none.
bool names_lookup(const std::string& name, std::string& conninfo) {
  const char* path = std::getenv("VQ_OCI_NAMES");
  if (!path || !*path) return false;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (lower(trim(t.substr(0, eq))) == lower(name)) {
      conninfo = trim(t.substr(eq + 1));
      return true;
    }
  }
  return false;
}

// Starts the connection; the password goes to libpq as a keyword, never into a text.
int start_connect(oci_session& s, login_parts& p, bool nonblocking) {
  std::string conninfo;
  if (!p.connect.empty()) {
    if (!names_lookup(p.connect, conninfo)) return OCI_UNKNOWN_SERVICE;
  } else if (const char* d = std::getenv("VQ_OCI_DEFAULT")) {
    conninfo = d;
  }
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (!opts) {
    if (err) PQfreemem(err);
    return OCI_UNKNOWN_SERVICE;
  }
  std::vector<std::string> keys, vals;
  std::string user;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (!o->val) continue;
    std::string k = o->keyword;
    if (k == "user") user = o->val;
    if (k == "user" || k == "password" || k == "options") continue;
    keys.push_back(k);
    vals.push_back(o->val);
  }
  PQconninfoFree(opts);
  if (!p.user.empty()) {
    if (!user_name_ok(p.user)) return OCI_LOGON_DENIED;
    user = lower(p.user);
  }
  if (user.empty()) {
    if (const char* u = std::getenv("PGUSER")) user = u;
  }
  // pg_catalog after the layer's schema, so that its to_date (with the time of day) is the one found.
  std::string path = "vq_oci,pg_catalog,sys,public";
  if (user_name_ok(user)) path = lower(user) + "," + path;
  keys.push_back("options");
  vals.push_back("-c search_path=" + path + " -c DateStyle=ISO,YMD -c extra_float_digits=3");
  keys.push_back("application_name");
  vals.push_back("oci");
  if (!user.empty()) {
    keys.push_back("user");
    vals.push_back(user);
  }
  std::vector<const char*> k, v;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    k.push_back(keys[i].c_str());
    v.push_back(vals[i].c_str());
  }
  // The password goes to libpq from the login's own wiped text, never into another.
  if (!p.user.empty()) {
    k.push_back("password");
    v.push_back(p.password.c_str());
  }
  k.push_back(nullptr);
  v.push_back(nullptr);
  s.conn = nonblocking ? PQconnectStartParams(k.data(), v.data(), 0) : PQconnectdbParams(k.data(), v.data(), 0);
  if (!s.conn) return OCI_INTERNAL;
  s.nonblocking = nonblocking;
  s.connecting = true;
  return 0;
}

// Polls the connection once; 0 connected, -3123 not yet, else the failure's number.
int poll_connect(oci_session& s) {
  PostgresPollingStatusType st = s.nonblocking ? PQconnectPoll(s.conn) : PGRES_POLLING_OK;
  if (PQstatus(s.conn) == CONNECTION_BAD) st = PGRES_POLLING_FAILED;
  if (st == PGRES_POLLING_FAILED) {
    s.call_text = PQerrorMessage(s.conn);
    return oci_error_from_connect(s.call_text);
  }
  if (st != PGRES_POLLING_OK) return OCI_WOULD_BLOCK;
  s.connecting = false;
  // The server's notices (a shutdown's warning) are no output of the program's.
  PQsetNoticeProcessor(s.conn, [](void*, const char*) {}, nullptr);
  if (s.nonblocking && PQsetnonblocking(s.conn, 1) != 0) return OCI_INTERNAL;
  if (!PQenterPipelineMode(s.conn)) return OCI_INTERNAL;
  return 0;
}

void free_session(oci_session* s, lda_def* lda) {
  oci_unregister(s);
  if (s->conn) PQfinish(s->conn);
  delete s;
  if (lda) lda->handle = nullptr;
}

// A failed login leaves a dead session on its LDA that answers only oerhms and ologof; the newest
// few are kept (a program may free its LDA without logging off after a failed olog).
void keep_failed_login(lda_def* lda, int rc, const std::string& words) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  static auto& kept = *new std::deque<oci_session*>;  // outlives the program's static destructors
  auto* keep = new oci_session;
  keep->lost = true;
  keep->failed_login = true;
  keep->last_error = rc;
  keep->server_text = words;
  oci_register(keep);
  lda->handle = keep;
  kept.push_back(keep);
  while (kept.size() > 16) {
    oci_session* old = kept.front();
    kept.pop_front();
    free_session(old, nullptr);
  }
}

int end_transaction(lda_def* lda, int fc, const char* name, const char* sql) {
  oci_session* s = oci_session_of(lda);
  return oci_call(s, lda, fc, name, [&]() -> int { return oci_end_transaction(*s, sql); });
}

}  // namespace

extern "C" {

int olog(lda_def* lda, uint8_t* hda, const char* uid, int uidl, const char* pswd, int pswdl, const char* conn,
         int connl, uint32_t mode) {
  if (oci_fault_hit("olog")) return oci_set_rc(lda, OCI_FC_OLOG, OCI_WOULD_BLOCK);
  if (!lda || !hda) return OCI_INTERNAL;
  login_parts p = split_login(uid, uidl, pswd, pswdl, conn, connl);
  std::string key = p.user + "@" + p.connect;
  oci_session* s = oci_session_of(lda);
  // A non-blocking login that answered -3123 goes on; anything else starts afresh.
  if (s && !(s->connecting && std::memcmp(hda, hda_magic, 8) == 0 && s->login_key == key)) {
    if (!s->failed_login) free_session(s, lda);
    s = nullptr;
  }
  int rc = 0;
  if (!s) {
    s = new oci_session;
    s->lda = lda;
    s->login_key = key;
    oci_register(s);
    lda->handle = s;
    std::memcpy(hda, hda_magic, 8);
    rc = start_connect(*s, p, mode == OCI_LM_NONBLOCKING);
  }
  p.password.clear();
  if (rc == 0) rc = poll_connect(*s);
  if (rc == OCI_WOULD_BLOCK) return oci_set_rc(lda, OCI_FC_OLOG, rc);
  if (rc != 0) {
    // The failed login is gone; its number and words stay for oerhms on this LDA.
    std::string words = s->call_text;
    free_session(s, lda);
    std::memset(hda, 0, OCI_HDA_SIZE);
    keep_failed_login(lda, rc, words);
    return oci_set_rc(lda, OCI_FC_OLOG, rc);
  }
  return oci_set_rc(lda, OCI_FC_OLOG, 0);
}

int ologof(lda_def* lda) {
  if (oci_fault_hit("ologof")) return oci_set_rc(lda, OCI_FC_OLOGOF, OCI_WOULD_BLOCK);
  oci_session* s = oci_session_of(lda);
  if (!s) return oci_set_rc(lda, OCI_FC_OLOGOF, 1012);
  if (s->failed_login) {
    lda->handle = nullptr;
    return oci_set_rc(lda, OCI_FC_OLOGOF, 0);
  }
  bool was_lost = s->lost && s->conn;
  if (!s->lost && s->conn && s->in_txn) {
    // Oracle commits a login's open work when it logs off normally.
    oci_replay_begin(*s, lda, OCI_FC_OLOGOF);
    try {
      oci_end_transaction(*s, "COMMIT");
    } catch (const oci_would_block&) {
      return oci_set_rc(lda, OCI_FC_OLOGOF, OCI_WOULD_BLOCK);
    } catch (const oci_lost&) {
      was_lost = true;
    }
    s->replay = oci_replay{};
  }
  // Cursors still open go with their login (their data areas are the program's and not touched).
  for (oci_cursor* c : s->cursors) {
    oci_unregister(c);
    delete c;
  }
  free_session(s, lda);
  return oci_set_rc(lda, OCI_FC_OLOGOF, was_lost ? OCI_NOT_CONNECTED : 0);
}

int obreak(lda_def* lda) {
  oci_session* s = oci_session_of(lda);
  if (!s || s->failed_login) return oci_set_rc(lda, OCI_FC_OBREAK, 1012);
  return oci_set_rc(lda, OCI_FC_OBREAK, oci_break(*s) ? 0 : OCI_NO_DATA);
}

int ocom(lda_def* lda) { return end_transaction(lda, OCI_FC_OCOM, "ocom", "COMMIT"); }
int orol(lda_def* lda) { return end_transaction(lda, OCI_FC_OROL, "orol", "ROLLBACK"); }

}  // extern "C"

namespace {

// oerhms's text of the code: Oracle's words, then the server's for the login's last error.
int error_message(lda_def* lda, int16_t rcode, char* buf, int bufsiz) {
  std::string m = fmt::format("ORA-{:05}: {}", rcode < 0 ? -rcode : rcode, oci_error_text(rcode));
  oci_session* s = oci_session_of(lda);
  // A refused login gets Oracle's words alone: the server's would tell whether the user exists.
  if (s && s->last_error == rcode && !s->server_text.empty() && rcode != OCI_LOGON_DENIED) {
    std::string words = trim(s->server_text);
    for (char& c : words)
      if (c == '\n' || c == '\r') c = ' ';
    m += " (" + words + ")";
  }
  std::size_t n = m.size() < std::size_t(bufsiz) ? m.size() : std::size_t(bufsiz - 1);
  std::memcpy(buf, m.data(), n);
  buf[n] = 0;
  return int(n);
}

}  // namespace

extern "C" {

int oerhms(lda_def* lda, int16_t rcode, char* buf, int bufsiz) {
  if (!buf || bufsiz <= 0) return 0;
  try {
    return error_message(lda, rcode, buf, bufsiz);
  } catch (const std::bad_alloc&) {
    // Memory refused to the text: the number alone.
    const int n = std::snprintf(buf, std::size_t(bufsiz), "ORA-%05d", rcode < 0 ? -rcode : rcode);
    return n < 0 ? 0 : std::min(n, bufsiz - 1);
  }
}

}  // extern "C"

