// Execution by remote procedure call, one call per parameter row, and fetch from DB-Library's
// row buffer, into which a call's result rows are read ahead and which is refilled as fetches
// use it up.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backends/sybase/tds_backend.h"
#include "lib/dt_display.h"
#include "lib/dt_record.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/sql_text.h"

namespace {

int16_t ind_of(const SVDA* d, const svda_var& v, int32_t row) { return static_cast<int16_t>(svda_ind_get(d, v, row)); }

uint8_t* value_at(svda_var& v, int32_t row) { return v.data + static_cast<size_t>(row) * v.width; }

}  // namespace

void sv_date_text(const uint8_t* value, uint16_t type, char* text, size_t size) {
  dt_record r{};
  bool ok = false;
  if (type == SVDA_MESSAGE) {
    ok = dt_parse(reinterpret_cast<const char*>(value), &r, DT_COMBINED) == 0;
  } else {
    dt_seconds seconds = 0;
    if (type == SVDA_DIGITAL || type == SVDA_ANALOG) {
      int16_t x;
      std::memcpy(&x, value, sizeof x);
      seconds = x;
    } else if (type == SVDA_LONG_ANALOG) {
      int32_t x;
      std::memcpy(&x, value, sizeof x);
      seconds = x;
    } else if (type == SVDA_FLOAT) {
      double x;
      std::memcpy(&x, value, sizeof x);
      seconds = static_cast<dt_seconds>(x);
    }
    ok = dt_from_seconds(seconds, r) == 0;
  }
  if (!ok) r = dt_record{};
  std::snprintf(text, size, "%4d%02d%02d %02d:%02d:%02d:%03d", r.year, r.month, r.day, r.hour, r.minute, r.second,
                r.millisecond);
}

namespace {

// A message date of exactly 14 digits YYYYMMDDhhmmss as "YYYYMMDD HH:MM:SS"; false for another
// text (a longer one, with milliseconds, goes through the display format).
bool digits_date(const char* value, size_t width, char* text) {
  if (width < 15 || value[14] != '\0') return false;
  for (int i = 0; i < 14; ++i)
    if (value[i] < '0' || value[i] > '9') return false;
  std::memcpy(text, value, 8);
  text[8] = ' ';
  std::memcpy(text + 9, value + 8, 2);
  text[11] = ':';
  std::memcpy(text + 12, value + 10, 2);
  text[14] = ':';
  std::memcpy(text + 15, value + 12, 2);
  text[17] = '\0';
  return true;
}

}  // namespace

int sv_param_to_server(DBPROCESS* dbproc, svda_var& v, int32_t row) {
  const uint8_t* value = value_at(v, row);
  const int32_t to = tds_server_type(v);
  const bool to_text = to == SYBCHAR || to == SYBBINARY;
  const int destlen = to_text ? 20 : -1;
  if ((v.sql_class & 0xff) == SVDA_CLASS_DATE) {
    char text[40];
    const char* src = text;
    dt_record parsed{};
    if (v.type == SVDA_MESSAGE && digits_date(reinterpret_cast<const char*>(value), v.width, text)) {
      src = text;
    } else if (v.type == SVDA_MESSAGE && dt_parse(reinterpret_cast<const char*>(value), &parsed, DT_COMBINED) != 0) {
      tds_set_error(TDS_BAD_DATE, v.name);
      return -1;
    } else {
      sv_date_text(value, v.type, text, sizeof text);
    }
    return dbconvert(dbproc, SYBCHAR, reinterpret_cast<const BYTE*>(src), -1, to, v.conv, to_text ? v.sql_len : -1);
  }
  switch (v.type) {
    case SVDA_DIGITAL:
      if (to == SYBBIT) {
        v.conv[0] = value[0] != 0 || value[1] != 0 ? 1 : 0;
        return 1;
      }
      return dbconvert(dbproc, SYBINT2, value, -1, to, v.conv, destlen);
    case SVDA_ANALOG:
      if (to == SYBINT1) {
        v.conv[0] = value[0];
        return 1;
      }
      if (to == SYBINT2) {
        std::memcpy(v.conv, value, 2);
        return 2;
      }
      return dbconvert(dbproc, SYBINT2, value, -1, to, v.conv, destlen);
    case SVDA_FLOAT:
      if (to == SYBFLT8) {
        std::memcpy(v.conv, value, 8);
        return 8;
      }
      return dbconvert(dbproc, SYBFLT8, value, -1, to, v.conv, destlen);
    case SVDA_MESSAGE:
      if (to_text) {
        std::memcpy(v.conv, value, v.width);
        return static_cast<int>(strnlen(reinterpret_cast<const char*>(v.conv), v.width));
      }
      return dbconvert(dbproc, SYBCHAR, value, -1, to, v.conv, -1);
    case SVDA_LONG_ANALOG:
      if (to == SYBINT4) {
        std::memcpy(v.conv, value, 4);
        return 4;
      }
      return dbconvert(dbproc, SYBINT4, value, -1, to, v.conv, destlen);
    default: return -1;
  }
}

namespace {

// Whether the row's number fits the integer server type it goes to (tinyint, smallint, int), as
// the conversion would keep it; every other entry fits.
bool fits_server_type(svda_var& v, int32_t row) {
  int64_t lo = 0, hi = 0;
  switch (tds_server_type(v)) {
    case SYBINT1: lo = 0, hi = UINT8_MAX; break;
    case SYBINT2: lo = INT16_MIN, hi = INT16_MAX; break;
    case SYBINT4: lo = INT32_MIN, hi = INT32_MAX; break;
    default: return true;
  }
  if ((v.sql_class & 0xff) == SVDA_CLASS_DATE) return true;
  const uint8_t* value = value_at(v, row);
  switch (v.type) {
    case SVDA_DIGITAL:
    case SVDA_ANALOG: {
      int16_t x;
      std::memcpy(&x, value, sizeof x);
      return x >= lo && x <= hi;
    }
    case SVDA_LONG_ANALOG: {
      int32_t x;
      std::memcpy(&x, value, sizeof x);
      return x >= lo && x <= hi;
    }
    case SVDA_FLOAT: {
      double x;
      std::memcpy(&x, value, sizeof x);
      // The conversion cuts the fraction off.
      return std::isfinite(x) && x > double(lo) - 1 && x < double(hi) + 1;
    }
    default: return true;
  }
}

int rpc_init(tds_cursor* c, bool first) {
  auto* s = static_cast<tds_session*>(c->session);
  const char* label = "dbcancel";
  // The rows of the row before, which nobody can fetch now, go before the next call.
  if ((first || s->pending) && !tds_cancel(s)) goto failed;
  s->results_owner = c;
  label = "dbrpcinit";
  if (c->proc.empty() || dbrpcinit(s->dbproc, c->proc.c_str(), 0) == FAIL) goto failed;
  return 0;
failed:
  tds_report(FNC_HS_EXEC, s, label, c->text);
  return -1;
}

// A call whose parameters or sending failed is dropped again, so that the connection takes the
// next call (DB-Library refuses a new one while a call is half built).
void rpc_reset(tds_session* s) { dbrpcinit(s->dbproc, const_cast<char*>(""), DBRPCRESET); }

int rpc_params(tds_cursor* c, int32_t row) {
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
      if (!fits_server_type(v, row)) {
        char name[32];
        tds_set_range_error(row, i + 1, sv_server_type_name(type, v.sql_len, name, sizeof name));
        tds_report(FNC_HS_EXEC, s, "dbconvert", c->text);
        return -1;
      }
      const int n = sv_param_to_server(s->dbproc, v, row);
      if (n < 0) {
        // DB-Library's handler has its number and text for a value it cannot convert; a type
        // it has no conversion for is ours to name, with the parameter.
        if (sv_last_error != 0) {
          tds_report(FNC_HS_EXEC, s, "dbconvert", c->text);
        } else {
          tds_set_error(TDS_NO_SERVER_FORM, v.name);
          tds_report(FNC_HS_EXEC, s, v.name, c->text);
        }
        return -1;
      }
      value = v.conv;
      datalen = type == SYBCHAR || type == SYBBINARY ? n : -1;
    } else if (v.type == SVDA_MESSAGE) {
      value = value_at(v, row);
      datalen = static_cast<DBINT>(strnlen(reinterpret_cast<const char*>(value), v.width));
      if (v.direction & SVDA_DIR_OUTPUT) maxlen = v.width - 1;
    } else if ((v.type == SVDA_DIGITAL || v.type == SVDA_ANALOG) && type == SYBINT4) {
      int16_t x;
      std::memcpy(&x, value_at(v, row), sizeof x);
      c->widened[static_cast<size_t>(i)] = x;
      value = reinterpret_cast<BYTE*>(&c->widened[static_cast<size_t>(i)]);
      datalen = -1;
    } else {
      value = value_at(v, row);
      datalen = -1;
    }
    if (dbrpcparam(s->dbproc, nullptr, 0, type, maxlen, datalen, value) == FAIL) {
      tds_report(FNC_HS_EXEC, s, "dbrpcparam", c->text);
      return -1;
    }
  }
  return 0;
}

void store_return_status(SVDA* d, int status, int32_t row) {
  if (!d || d->count < 1 || row < 0 || row >= d->capacity || !d->var[0].data) return;
  svda_var& v = d->var[0];
  uint8_t* at = value_at(v, row);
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

int bind_type(svda_var& v) {
  if ((v.sql_class & 0xff) == SVDA_CLASS_DATE) return DATETIMEBIND;
  switch (v.type) {
    case SVDA_DIGITAL:
    case SVDA_ANALOG: return SMALLBIND;
    case SVDA_FLOAT: return FLT8BIND;
    case SVDA_MESSAGE: return NTBSTRINGBIND;
    case SVDA_LONG_ANALOG: return INTBIND;
    default:
      tds_set_error(TDS_NO_SERVER_FORM, "get_bind_data_type");
      return -1;
  }
}

}  // namespace

int sv_bind_results(tds_session* s, tds_cursor* c) {
  SVDA* d = c->results;
  for (int32_t j = 0; j < d->count; ++j) {
    svda_var& v = d->var[j];
    const int type = bind_type(v);
    if (type < 0) {
      tds_set_error(TDS_NO_SERVER_FORM, v.name);
      tds_report(FNC_HS_EXEC, s, v.name, c->text);
      return -1;
    }
    const DBINT length = type == DATETIMEBIND ? 8 : v.width;
    if (!v.conv || dbbind(s->dbproc, j + 1, type, length, v.conv) == FAIL) {
      tds_report(FNC_HS_EXEC, s, "dbbind", c->text);
      return -1;
    }
  }
  return 0;
}

int sv_row_buffer_fill(tds_session* s, bool refill) {
  if (refill) dbclrbuf(s->dbproc, TDS_REFILL_ROWS);
  STATUS rc;
  do {
    rc = dbnextrow(s->dbproc);
    s->last_next_row = rc;
  } while (rc == REG_ROW);
  if (rc == FAIL) {
    dbcanquery(s->dbproc);
    return -1;
  }
  return 0;
}

namespace {

// The results of one call.
int exec_results(tds_cursor* c, int32_t row) {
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
    if (tds_error_severity() > 10) goto failed;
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
    if (tds_error_severity() > 10) goto failed;
    if (status <= -1 && status >= -99) {
      sv_set_last_error(TDS_RESERVED_STATUS);
      label = "dbretstatus";
      goto failed;
    }
    if (c->dml && status == TDS_NO_ROWS_STATUS) {
      tds_set_error(TDS_NO_ROW_CHANGED, "sv_exec");
      return -1;
    }
    if (c->kind == TDS_KIND_CALL && has_return_param(c->text)) {
      store_return_status(c->params, status, row);
    } else {
      tds_set_return_status(0);
    }
    tds_clear_error();
    return 0;
  }
failed:
  tds_report(FNC_HS_EXEC, s, label, c->text);
  return -1;
}

}  // namespace

int sv_date_from_server(DBPROCESS* dbproc, const uint8_t* bound, uint8_t* to, const svda_var& v) {
  DBDATEREC rec{};
  DBDATETIME value;
  std::memcpy(&value, bound, sizeof value);
  if (dbdatecrack(dbproc, &rec, &value) == FAIL) return -1;
  dt_record r{};
  r.year = static_cast<uint16_t>(rec.dateyear);
  r.month = static_cast<uint16_t>(rec.datemonth + 1);
  r.day = static_cast<uint16_t>(rec.datedmonth);
  r.hour = static_cast<uint16_t>(rec.datehour);
  r.minute = static_cast<uint16_t>(rec.dateminute);
  r.second = static_cast<uint16_t>(rec.datesecond);
  r.millisecond = static_cast<uint16_t>(rec.datemsecond);
  if (v.type == SVDA_MESSAGE) {
    dt_format(r, reinterpret_cast<char*>(to), DT_COMBINED, v.width > 0 ? v.width - 1u : 0u);
    return 0;
  }
  dt_seconds seconds = 0;
  if (dt_to_seconds(r, seconds) != 0) return 1;
  if (v.type == SVDA_DIGITAL || v.type == SVDA_ANALOG) {
    const auto x = static_cast<int16_t>(seconds);
    std::memcpy(to, &x, sizeof x);
  } else if (v.type == SVDA_FLOAT) {
    const auto x = static_cast<double>(seconds);
    std::memcpy(to, &x, sizeof x);
  } else {
    const auto x = static_cast<int32_t>(seconds);
    std::memcpy(to, &x, sizeof x);
  }
  return 0;
}

void sv_free_bind_buffers(SVDA* d) {
  if (!d) return;
  for (int32_t i = 0; i < d->count; ++i) {
    mem_free(d->var[i].conv);
    d->var[i].conv = nullptr;
  }
}

int sv_exec_array(SVSTMT* cursor, int32_t rows, int32_t* index) {
  tds_clear_error();
  auto* c = static_cast<tds_cursor*>(cursor);
  if (!c || !c->session || !index) {
    tds_set_error(TDS_SERVER_FAILED, nullptr);
    return -1;
  }
  auto* s = static_cast<tds_session*>(c->session);
  s->results_owner = c;
  if (c->params) c->params->rows = rows;
  int32_t i = *index;
  bool first = true;
  while (i < rows) {
    tds_clear_error();
    if (rpc_init(c, first) != 0) return -1;
    if (rpc_params(c, i) != 0) {
      rpc_reset(s);
      break;
    }
    if (dbrpcsend(s->dbproc) == FAIL) {
      tds_report(FNC_HS_EXEC, s, "dbrpcsend", c->text);
      rpc_reset(s);
      break;
    }
    if (exec_results(c, i) != 0) break;
    first = false;
    ++i;
  }
  *index = i;
  return i < rows ? -1 : 0;
}

int sv_exec(SVSTMT* cursor) {
  tds_clear_error();
  auto* c = static_cast<tds_cursor*>(cursor);
  if (!c || !c->session) {
    tds_set_error(TDS_SERVER_FAILED, nullptr);
    return -1;
  }
  auto* s = static_cast<tds_session*>(c->session);
  s->results_owner = c;
  // A statement with parameters runs once per parameter row it holds: none, when it holds none
  // (a statement revived after an idle close holds no rows, and its last rows ran already).
  if (c->params) {
    int32_t index = 0;
    return sv_exec_array(cursor, c->params->rows, &index);
  }
  if (rpc_init(c, true) != 0) return -1;
  if (dbrpcsend(s->dbproc) == FAIL) {
    tds_report(FNC_HS_EXEC, s, "dbrpcsend", c->text);
    rpc_reset(s);
    return -1;
  }
  return exec_results(c, 0);
}

int sv_fetch(SVSTMT* cursor, int32_t max_rows) {
  tds_clear_error();
  auto* c = static_cast<tds_cursor*>(cursor);
  if (!c || !c->session || !c->results || max_rows < 1) {
    tds_set_error(TDS_SERVER_FAILED, nullptr);
    return -1;
  }
  auto* s = static_cast<tds_session*>(c->session);
  if (s->results_owner != c || !s->pending) {
    sv_set_last_error(TDS_CANCELLED);
    tds_report(FNC_HS_FTCH, s, nullptr, nullptr);
    return -1;
  }
  SVDA* d = c->results;
  const int32_t n = max_rows < d->capacity ? max_rows : d->capacity;
  int32_t i = 0;
  for (; i < n; ++i) {
    STATUS rc = dbgetrow(s->dbproc, s->current_row);
    if (rc == FAIL) {
      tds_report(FNC_HS_FTCH, s, "dbnextrow", c->text);
      return -1;
    }
    if (rc != REG_ROW) {
      if (s->last_next_row == NO_MORE_ROWS) {
        tds_set_error(TDS_END_OF_ROWS, "sv_fetch");
        break;
      }
      // A result the server cut short with an error is answered with that error, never as its
      // end; what it had left is gone, as after another statement's call.
      if (sv_row_buffer_fill(s, true) != 0 || tds_error_severity() > 10) {
        tds_report(FNC_HS_FTCH, s, "dbnextrow", c->text);
        s->pending = false;
        return -1;
      }
      rc = dbgetrow(s->dbproc, s->current_row);
      if (rc != REG_ROW) {
        tds_set_error(TDS_END_OF_ROWS, "sv_fetch");
        break;
      }
    }
    ++s->current_row;
    for (int32_t j = 0; j < d->count; ++j) {
      svda_var& v = d->var[j];
      const DBINT length = dbdatlen(s->dbproc, j + 1);
      if (length == -1) {
        tds_report(FNC_HS_FTCH, s, "dbdatlen", c->text);
        return -1;
      }
      if (length == 0) {
        svda_ind_set(d, v, i, -1);
        continue;
      }
      svda_ind_set(d, v, i, 0);
      uint8_t* to = value_at(v, i);
      if ((v.sql_class & 0xff) == SVDA_CLASS_DATE) {
        const int got = sv_date_from_server(s->dbproc, v.conv, to, v);
        if (got < 0) {
          tds_report(FNC_HS_FTCH, s, "dbdatecrack", c->text);
          return -1;
        }
        // Never the bytes of an earlier row under a valid mark: a date a number cannot hold is NULL.
        if (got > 0) svda_ind_set(d, v, i, -1);
        continue;
      }
      switch (v.type) {
        case SVDA_DIGITAL:
        case SVDA_ANALOG: std::memcpy(to, v.conv, 2); break;
        case SVDA_FLOAT: std::memcpy(to, v.conv, 8); break;
        case SVDA_LONG_ANALOG: std::memcpy(to, v.conv, 4); break;
        case SVDA_MESSAGE: {
          const size_t cap = v.width > 0 ? v.width - 1u : 0u;
          const size_t len = strnlen(reinterpret_cast<const char*>(v.conv), cap);
          std::memcpy(to, v.conv, len);
          to[len] = '\0';
          break;
        }
        default:
          tds_set_error(TDS_NO_SERVER_FORM, v.name);
          tds_report(FNC_HS_FTCH, s, v.name, c->text);
          return -1;
      }
    }
  }
  d->rows = i;
  return i;
}
