// Execution by remote procedure call, one call per parameter row, with a call's result rows read
// ahead into DB-Library's row buffer and its return status read.
#include "backends/sybase/tds_exec.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "backends/sybase/tds_batch.h"
#include "backends/sybase/tds_fetch.h"
#include "backends/sybase/tds_params.h"
#include "backends/sybase/tds_procs.h"
#include "backends/sybase/tds_report.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"
#include "lib/sql_text.h"

namespace {

int16_t ind_of(const SVDA* d, const svda_var& v, int32_t row) { return static_cast<int16_t>(svda_ind_get(d, v, row)); }

}  // namespace

int sv_rpc_init(tds_cursor* c, bool first) {
  auto* s = static_cast<tds_session*>(c->session);
  const char* label = "dbcancel";
  // The rows of the row before, which nobody can fetch now, go before the next call.
  if ((first || s->pending) && !tds_cancel(s)) goto failed;
  s->results_owner = c;
  label = "dbrpcinit";
  if (c->proc.empty() || dbrpcinit(s->dbproc, c->proc.c_str(), 0) == FAIL) goto failed;
  return 0;
failed:
  sv_report_db_error(FNC_HS_EXEC, s, label, c->text);
  return -1;
}

int sv_rpc_params(tds_cursor* c, int32_t row) {
  auto* s = static_cast<tds_session*>(c->session);
  SVDA* d = c->params;
  if (!d) return 0;
  // A call's return value comes back as the procedure's status, not as a parameter.
  const int32_t from = c->kind == TDS_KIND_CALL && has_return_param(c->text) ? 1 : 0;
  c->widened.assign(static_cast<size_t>(d->count), 0);
  for (int32_t i = from; i < d->count; ++i) {
    svda_var& v = d->var[i];
    const int32_t type = tds_server_type(v);
    BYTE* value = nullptr;
    DBINT maxlen = -1;
    DBINT datalen = 0;
    if (ind_of(d, v, row) == -1) {
      datalen = 0;
    } else if (v.conv) {
      if (!tds_fits_server_type(v, row)) {
        char name[32];
        tds_set_range_error(row, i + 1, sv_server_type_name(type, v.sql_len, name, sizeof name));
        sv_report_db_error(FNC_HS_EXEC, s, "dbconvert", c->text);
        return -1;
      }
      const int n = sv_param_to_server(s->dbproc, v, row);
      if (n < 0) {
        // DB-Library's handler has its number and text for a value it cannot convert; a type
        // it has no conversion for is ours to name, with the parameter.
        if (sv_last_error != 0) {
          sv_report_db_error(FNC_HS_EXEC, s, "dbconvert", c->text);
        } else {
          sv_set_error(TDS_NO_SERVER_FORM, v.name);
          sv_report_db_error(FNC_HS_EXEC, s, v.name, c->text);
        }
        return -1;
      }
      value = v.conv;
      datalen = type == SYBCHAR || type == SYBBINARY ? n : -1;
    } else if (v.type == SVDA_MESSAGE) {
      value = svda_value_at(v, row);
      datalen = static_cast<DBINT>(strnlen(reinterpret_cast<const char*>(value), v.width));
      if (v.direction & SVDA_DIR_OUTPUT) maxlen = v.width - 1;
    } else if ((v.type == SVDA_DIGITAL || v.type == SVDA_ANALOG) && type == SYBINT4) {
      int16_t x;
      std::memcpy(&x, svda_value_at(v, row), sizeof x);
      c->widened[static_cast<size_t>(i)] = x;
      value = reinterpret_cast<BYTE*>(&c->widened[static_cast<size_t>(i)]);
      datalen = -1;
    } else {
      value = svda_value_at(v, row);
      datalen = -1;
    }
    if (dbrpcparam(s->dbproc, nullptr, 0, type, maxlen, datalen, value) == FAIL) {
      sv_report_db_error(FNC_HS_EXEC, s, "dbrpcparam", c->text);
      return -1;
    }
  }
  return 0;
}

void sv_store_return_status(SVDA* d, int status, int32_t row) {
  if (!d || d->count < 1 || row < 0 || row >= d->capacity || !d->var[0].data) return;
  svda_var& v = d->var[0];
  uint8_t* at = svda_value_at(v, row);
  svda_ind_set(d, v, row, 0);
  switch (v.type) {
    case SVDA_DIGITAL:
    case SVDA_ANALOG: {
      const auto x = static_cast<int16_t>(status);
      std::memcpy(at, &x, sizeof x);
      break;
    }
    case SVDA_FLOAT: {
      const double x = status;
      std::memcpy(at, &x, sizeof x);
      break;
    }
    case SVDA_MESSAGE: std::snprintf(reinterpret_cast<char*>(at), v.width, "%d", status); break;
    case SVDA_LONG_ANALOG: std::memcpy(at, &status, sizeof status); break;
    default: break;
  }
}

namespace {

int get_bind_data_type(svda_var& v) {
  if ((v.sql_class & 0xff) == SVDA_CLASS_DATE) return DATETIMEBIND;
  switch (v.type) {
    case SVDA_DIGITAL:
    case SVDA_ANALOG: return SMALLBIND;
    case SVDA_FLOAT: return FLT8BIND;
    case SVDA_MESSAGE: return NTBSTRINGBIND;
    case SVDA_LONG_ANALOG: return INTBIND;
    default:
      sv_set_error(TDS_NO_SERVER_FORM, "get_bind_data_type");
      return -1;
  }
}

}  // namespace

int sv_bind_results(tds_session* s, tds_cursor* c) {
  SVDA* d = c->results;
  for (int32_t j = 0; j < d->count; ++j) {
    svda_var& v = d->var[j];
    const int type = get_bind_data_type(v);
    if (type < 0) {
      sv_set_error(TDS_NO_SERVER_FORM, v.name);
      sv_report_db_error(FNC_HS_EXEC, s, v.name, c->text);
      return -1;
    }
    const DBINT length = type == DATETIMEBIND ? 8 : v.width;
    if (!v.conv || dbbind(s->dbproc, j + 1, type, length, v.conv) == FAIL) {
      sv_report_db_error(FNC_HS_EXEC, s, "dbbind", c->text);
      return -1;
    }
  }
  return 0;
}

int sv_exec_results(tds_cursor* c, int32_t row) {
  auto* s = static_cast<tds_session*>(c->session);
  const char* label = "dbsqlok";
  RETCODE rc;
  if (dbsqlok(s->dbproc) == FAIL) goto failed;
  label = "dbresults";
  rc = dbresults(s->dbproc);
  if (rc == FAIL) goto failed;
  if (rc == SUCCEED && DBCMDROW(s->dbproc) == SUCCEED && dbnumcols(s->dbproc) > 0 && c->results) {
    char size[16];
    std::snprintf(size, sizeof size, "%d", TDS_ROW_BUFFER_ROWS);
    label = "dbsetopt";
    if (!dbisopt(s->dbproc, DBBUFFER, "") && dbsetopt(s->dbproc, DBBUFFER, size, 0) == FAIL) {
      dbcanquery(s->dbproc);
      goto failed;
    }
    label = "dbnextrow";
    if (sv_row_buffer_fill(s, false) != 0) goto failed;
    s->current_row = 1;
    s->pending = true;
    c->ran_query = true;
    if (tds_server_error()) goto failed;
    return sv_bind_results(s, c);
  }
  // Every result to the end, so the return status has come and the connection is free.
  while (rc != NO_MORE_RESULTS) {
    if (rc == FAIL) goto failed;
    if (DBROWS(s->dbproc) == SUCCEED) dbcanquery(s->dbproc);
    rc = dbresults(s->dbproc);
  }
  {
    const int status = dbhasretstat(s->dbproc) ? dbretstatus(s->dbproc) : 0;
    tds_set_return_status(status);
    label = "sv_exec";
    // A message of error severity fails the row, whatever the procedure returned.
    if (tds_server_error()) goto failed;
    if (status <= -1 && status >= -99) {
      sv_set_last_error(TDS_RESERVED_STATUS);
      label = "dbretstatus";
      goto failed;
    }
    if (c->dml && status == TDS_NO_ROWS_STATUS) {
      sv_set_error(TDS_NO_ROW_CHANGED, "sv_exec");
      return -1;
    }
    if (c->kind == TDS_KIND_CALL && has_return_param(c->text)) {
      sv_store_return_status(c->params, status, row);
    } else {
      tds_set_return_status(0);
    }
    sv_report_clear();
    return 0;
  }
failed:
  sv_report_db_error(FNC_HS_EXEC, s, label, c->text);
  return -1;
}

namespace {

// The rows from *index on, one call each, up to the first that fails: *index stays at it.
int exec_rows(SVSTMT* cursor, int32_t rows, int32_t* index) {
  auto* c = static_cast<tds_cursor*>(cursor);
  if (!c || !c->session || !index) {
    sv_set_error(TDS_MISSING_ARGUMENT, "sv_exec_array");
    return -1;
  }
  auto* s = static_cast<tds_session*>(c->session);
  s->results_owner = c;
  c->ran_query = false;
  if (c->params) c->params->rows = rows;
  bool first = true;
  while (*index < rows) {
    sv_report_clear();
    if (sv_rpc_init(c, first) != 0) return -1;
    if (sv_rpc_params(c, *index) != 0) {
      tds_drop_call(s);
      return -1;
    }
    if (dbrpcsend(s->dbproc) == FAIL) {
      sv_report_db_error(FNC_HS_EXEC, s, "dbrpcsend", c->text);
      tds_drop_call(s);
      return -1;
    }
    if (sv_exec_results(c, *index) != 0) return -1;
    first = false;
    ++*index;
  }
  return 0;
}

int exec(SVSTMT* cursor) {
  auto* c = static_cast<tds_cursor*>(cursor);
  // Parameters without a row of values are missing arguments: the statement never runs without
  // them, and the rows of its call before are cancelled, so that no fetch takes them for this one's.
  if (!c || !c->session || svda_lacks_rows(c->params)) {
    auto* s = c ? static_cast<tds_session*>(c->session) : nullptr;
    if (s && s->results_owner == c && s->pending) tds_cancel(s);
    if (c) c->ran_query = false;
    sv_set_error(TDS_MISSING_ARGUMENT, "sv_exec");
    return -1;
  }
  auto* s = static_cast<tds_session*>(c->session);
  s->results_owner = c;
  c->ran_query = false;
  // A statement with parameters runs once per parameter row it holds; a parameter descriptor of
  // no columns runs it once, as none does.
  if (c->params && c->params->rows > 0) {
    int32_t index = 0;
    return exec_rows(cursor, c->params->rows, &index);
  }
  if (sv_rpc_init(c, true) != 0) return -1;
  if (dbrpcsend(s->dbproc) == FAIL) {
    sv_report_db_error(FNC_HS_EXEC, s, "dbrpcsend", c->text);
    tds_drop_call(s);
    return -1;
  }
  return sv_exec_results(c, 0);
}

// An execution that memory refused fails there, its call dropped and its rows with it.
int exec_refused(SVSTMT* cursor) {
  const auto* c = static_cast<tds_cursor*>(cursor);
  if (c) tds_abandon(static_cast<tds_session*>(c->session));
  return -1;
}

}  // namespace

int sv_exec_array(SVSTMT* cursor, int32_t rows, int32_t* index) {
  sv_report_clear();
  return sv_memory_guarded([&] { return exec_rows(cursor, rows, index); }, [&] { return exec_refused(cursor); });
}

int sv_exec(SVSTMT* cursor) {
  sv_report_clear();
  return sv_memory_guarded([&] { return exec(cursor); }, [&] { return exec_refused(cursor); });
}
