// TDS_ARCV's sessions: DB-Library's start and end, the login record, opening a connection to a
// server and its database, and the host and environment fields that name the session's
// procedures.
#include "backends/sybase/tds_session.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "backends/sybase/tds_batch.h"
#include "backends/sybase/tds_procs.h"
#include "backends/sybase/tds_report.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"
#include "platform/os/os.h"

namespace {

struct dblib_state {
  bool started = false;
  LOGINREC* login = nullptr;  // made at the first open; doubles as the handlers-installed mark
  int response_wait = 0;      // -W; 0: DB-Library's default (none)
  int connections = 0;        // open now
  int connections_peak = 0;   // the most open since memory was last given back
  std::atomic<uint32_t> tokens_made{0};  // make_token's serial
};

dblib_state& dbs() {
  static dblib_state s;
  return s;
}

// A connection costs tens of kB of heap (DB-Library's buffers among them), which the allocator
// keeps when it is closed. It is given back to the system each time the open connections fall to
// half the most since the last time: a process that served many sessions returns to its size,
// and a close walks the heap only now and then.
void count_connection_opened() {
  dblib_state& d = dbs();
  if (++d.connections > d.connections_peak) d.connections_peak = d.connections;
}

void count_connection_closed() {
  dblib_state& d = dbs();
  if (--d.connections > d.connections_peak / 2) return;
  os_release_free_memory();
  d.connections_peak = d.connections;
}

void log_if_open(const char* line) { log_write(line); }

// Four characters that tell this connection from every other one of the process and, by the
// process number, most likely from those of other processes on the same host.
void make_token(char out[5]) {
  constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  uint32_t n =
      (static_cast<uint32_t>(os_process_id()) * 7919u + dbs().tokens_made.fetch_add(1)) % (36u * 36u * 36u * 36u);
  for (int i = 3; i >= 0; --i) {
    out[i] = digits[n % 36];
    n /= 36;
  }
  out[4] = '\0';
}

void close_connection(tds_session* s) {
  if (!s->dbproc) return;
  if (dbisopt(s->dbproc, DBBUFFER, "")) dbclropt(s->dbproc, DBBUFFER, "");
  dbclose(s->dbproc);
  s->dbproc = nullptr;
}

}  // namespace

int sv_host_name(tds_session* s) {
  const char* label = "dbcmd";
  char host[256] = {};
  if (dbcmd(s->dbproc, "select host_name()") == FAIL) goto failed;
  label = "dbsqlexec";
  if (dbsqlexec(s->dbproc) == FAIL) goto failed;
  label = "dbresults";
  if (dbresults(s->dbproc) == FAIL) goto failed;
  if (DBROWS(s->dbproc) == FAIL) {
    tds_cancel(s);
    sv_set_error(TDS_NO_HOST_NAME, "DBROWS");
    label = "DBROWS";
    goto failed;
  }
  label = "dbbind";
  if (dbbind(s->dbproc, 1, NTBSTRINGBIND, sizeof host, reinterpret_cast<BYTE*>(host)) == FAIL) goto failed;
  label = "dbnextrow";
  if (dbnextrow(s->dbproc) == FAIL) goto failed;
  tds_cancel(s);
  tds_host_field(host, s->host);
  return 0;
failed:
  sv_report_db_error(FNC_HS_OPEN, s, label, nullptr);
  return -1;
}

int sv_dblib_start() {
  dblib_state& d = dbs();
  if (d.started) return 0;
  if (dbinit() == FAIL) {
    log_if_open("Call to dbinit() failed.\n");
    return -1;
  }
  d.started = true;
  if (dbsetversion(DBVERSION_100) == FAIL) log_if_open("Call to dbsetversion() failed.\n");
  if (d.response_wait > 0) dbsettime(d.response_wait);
  return 0;
}

void tds_set_response_wait(int seconds) {
  dbs().response_wait = seconds;
  dbsettime(seconds);
}

void tds_host_field(const char* host_name, char out[TDS_HOST_FIELD + 1]) {
  size_t n = 0;
  for (const char* p = host_name ? host_name : ""; *p && *p != '.' && n < TDS_HOST_FIELD; ++p)
    out[n++] = *p == '-' ? '_' : *p;
  while (n < TDS_HOST_FIELD) out[n++] = '$';
  out[TDS_HOST_FIELD] = '\0';
}

void sv_env_name(const char* value, char out[TDS_ENV_FIELD + 1]) {
  size_t n = 0;
  for (const char* p = value ? value : ""; *p && n < TDS_ENV_FIELD; ++p) out[n++] = *p;
  while (n < TDS_ENV_FIELD) out[n++] = '$';
  out[TDS_ENV_FIELD] = '\0';
}

namespace {

// The open's work on the session record it made: null when it failed, the record deleted.
SVSESS* open_session(tds_session* s, const connect_params& params) {
  dblib_state& d = dbs();
  s->name = params.client_name;
  if (sv_dblib_start() != 0) {
    delete s;
    sv_set_error(TDS_NO_DBLIB, nullptr);
    return nullptr;
  }
  if (!d.login) {
    dbmsghandle(tds_message_handler);
    dberrhandle(tds_error_handler);
    if (const char* procs = os_env_text("MAXDBPROCS"); procs && *procs) dbsetmaxprocs(std::atoi(procs));
    d.login = dblogin();
    if (!d.login) {
      delete s;
      sv_memory_refused();
      return nullptr;
    }
  }
  DBSETLUSER(d.login, params.user.c_str());
  DBSETLPWD(d.login, params.password.c_str());
  DBSETLAPP(d.login, params.client_name.c_str());
  s->dbproc = dbopen(d.login, params.target.c_str());
  // The password stays in the login record no longer than the open needs it.
  DBSETLPWD(d.login, "");
  if (!s->dbproc) {
    sv_report_db_error(FNC_HS_OPEN, s, "dbopen", nullptr);
    delete s;
    return nullptr;
  }
  if (dbuse(s->dbproc, params.database.c_str()) == FAIL) {
    sv_report_db_error(FNC_HS_OPEN, s, "dbuse", nullptr);
    close_connection(s);
    delete s;
    return nullptr;
  }
  // DB-Library sizes its row buffer when a result begins, so the option is set before any: every
  // call's rows are then read ahead into it.
  char rows[16];
  std::snprintf(rows, sizeof rows, "%d", TDS_ROW_BUFFER_ROWS);
  if (dbsetopt(s->dbproc, DBBUFFER, rows, 0) == FAIL) {
    sv_report_db_error(FNC_HS_OPEN, s, "dbsetopt", nullptr);
    close_connection(s);
    delete s;
    return nullptr;
  }
  if (sv_host_name(s) != 0) {
    close_connection(s);
    delete s;
    return nullptr;
  }
  sv_env_name(os_env_text("VQNAME"), s->env);
  make_token(s->token);
  s->user = params.user;
  s->database = params.database;
  sv_server_kind(s);
  count_connection_opened();
  return s;
}

// Drops what a procedure name holds on the server; a drop that memory refused leaves it there.
void drop_named(tds_session* s, std::string* name) {
  if (name->empty()) return;
  sv_release_slot(*name);
  sv_memory_guarded([&] { return sv_drop_proc(FNC_HS_CLOS, s, *name, nullptr); }, -1);
  name->clear();
}

}  // namespace

SVSESS* sv_open(const connect_params& params) {
  sv_report_clear();
  auto* s = new (std::nothrow) tds_session();
  if (!s) {
    sv_memory_refused();
    return nullptr;
  }
  return sv_memory_guarded([&] { return open_session(s, params); }, [&]() -> SVSESS* {
    close_connection(s);
    delete s;
    return nullptr;
  });
}

uint16_t sv_server_kind(SVSESS* session) {
  if (!session) return 0;
  if (session->server_kind == 0) session->server_kind = 0x400C;
  return session->server_kind;
}

int sv_close(SVSESS* session) {
  sv_report_clear();
  auto* s = static_cast<tds_session*>(session);
  if (!s) return 0;
  while (s->cursors) sv_close_cursor(s->cursors);
  for (std::string* name : {&s->next_proc, &s->read_proc}) drop_named(s, name);
  close_connection(s);
  delete s;
  count_connection_closed();
  sv_report_clear();
  return 0;
}

// Every statement commits itself: a transaction call only clears the last error.
int sv_commit(SVSESS*) {
  sv_report_clear();
  return 0;
}

int sv_rollback(SVSESS*) {
  sv_report_clear();
  return 0;
}

void sv_shutdown() {
  dblib_state& d = dbs();
  if (d.login) dbloginfree(d.login);
  d.login = nullptr;
  if (d.started) dbexit();
  d.started = false;
}
