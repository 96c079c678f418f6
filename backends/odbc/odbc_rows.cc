// A cursor's rows from the driver: a rowset or one row at a time, in the historian's forms, the
// rows a drain kept delivered from the buffers, and the buffering of an open result set on a data
// source that runs one select at a time.
#include "backends/odbc/odbc_rows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "backends/odbc/odbc_bind.h"
#include "backends/odbc/odbc_report.h"
#include "core/backend/backend_kit.h"
#include "lib/dt_display.h"
#include "lib/hs_names.h"
#include "lib/statement_kind.h"
#include "lib/string_helpers.h"

namespace {

// The fetch's scratch room, shared by every cursor: only regrown, never shrunk.
struct fetch_scratch {
  std::vector<SQLUSMALLINT> row_status;  // the row-status array of SQLExtendedFetch
  std::vector<uint8_t> saved_row;        // row 0 of every buffer while a row-by-row fetch lands its rows there
};

fetch_scratch& scratch() {
  static fetch_scratch s;
  return s;
}

odbc_connection* connection_of(const odbc_cursor* c) {
  auto* s = static_cast<odbc_session*>(c->session);
  return s ? s->connection : nullptr;
}

void report_fetch(const odbc_cursor* c, const char* label) {
  auto* s = static_cast<const odbc_session*>(c->session);
  const odbc_connection* conn = s ? s->connection : nullptr;
  odbc_report_error(FNC_HS_FTCH, s, conn ? conn->env : SQL_NULL_HENV, conn ? conn->dbc : SQL_NULL_HDBC, c->stmt,
                    label, c->text);
}

// The end of the data: status HSENDOFFETCH with the rows delivered, nothing logged.
void report_end(const odbc_cursor* c) {
  sv_set_last_error(SQL_NO_DATA_FOUND);
  report_fetch(c, "SQLFetch");
}

bool is_date_entry(const svda_var& v) { return (v.sql_class & 0xff) == SVDA_CLASS_DATE; }

// Serves a drained cursor from its buffers: its next rows copied to rows 0, 1, ... A drain that
// may have lost rows (state 4) refuses a fetch that asks beyond what it kept; one that kept the
// rest of the result set (state 5) ends with the end of the data. Either state lasts until the
// client has been told that end, so a fetch that empties the buffer exactly is followed by one that
// says so.
int deliver_buffered(odbc_cursor* c, int32_t max_rows) {
  SVDA* r = c->results;
  int32_t n = max_rows;
  bool end = false;
  if (max_rows > c->buffered_rows) {
    if (c->state == ODBC_DRAINED) {
      sv_set_last_error(ODBC_OWN_KEY);
      c->state = ODBC_IDLE;
      c->buffered_rows = 0;
      c->next_buffered = 0;
      auto* s = static_cast<const odbc_session*>(c->session);
      odbc_report_error(FNC_HS_FTCH, s, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "SYBERR_CANCELLED", nullptr);
      return -1;
    }
    n = c->buffered_rows;
    end = true;
  }
  for (int32_t i = 0; i < n; ++i) svda_copy_row(r, i, c->next_buffered + i);
  c->next_buffered = static_cast<int16_t>(c->next_buffered + n);
  c->buffered_rows = static_cast<int16_t>(c->buffered_rows - n);
  r->rows = n;
  if (end) {
    c->state = ODBC_IDLE;
    c->next_buffered = 0;
    report_end(c);
  }
  return n;
}

// The rows of one SQLExtendedFetch; -1 reported.
int rowset_fetch(odbc_cursor* c, int32_t max_rows, SQLRETURN* code) {
  std::vector<SQLUSMALLINT>& status = scratch().row_status;
  const size_t capacity = static_cast<size_t>(c->results->capacity);
  if (capacity > status.size()) status.assign(std::max<size_t>(500, capacity), 0);
  SQLULEN fetched = 0;
  const SQLRETURN rc =
      odbc_retry([&] { return SQLExtendedFetch(c->stmt, SQL_FETCH_NEXT, 0, &fetched, status.data()); });
  sv_set_last_error(rc);
  *code = rc;
  if (rc == SQL_NO_DATA_FOUND) return 0;
  if (!SQL_SUCCEEDED(rc)) {
    report_fetch(c, "SQLExtendedFetch");
    return -1;
  }
  const int got = static_cast<int>(std::min<SQLULEN>(fetched, static_cast<SQLULEN>(max_rows)));
  odbc_spread_datetime_rows(c->results, got);
  return got;
}

// One SQLFetch per row: each lands in row 0 of the bound buffers and moves to its own row, and
// the first row goes back to row 0 at the end; -1 reported.
int row_by_row_fetch(odbc_cursor* c, int32_t max_rows, SQLRETURN* code) {
  SVDA* r = c->results;
  int32_t got = 0;
  *code = SQL_SUCCESS;
  for (int32_t i = 0; i < max_rows; ++i) {
    if (i == 1) save_first_row(r, ODBC_SAVE_ROW);
    const int row = fetch_one_row(c->stmt);
    *code = static_cast<SQLRETURN>(sv_last_error);
    if (row == 0 && sv_last_error == 0) break;
    if (row == 0) {
      report_fetch(c, "SQLFetch");
      return -1;
    }
    if (i > 0) svda_copy_row(r, i, 0);
    ++got;
  }
  if (got > 1) save_first_row(r, ODBC_RESTORE_ROW);
  return got;
}

}  // namespace

int fetch_one_row(SQLHSTMT stmt) {
  sv_set_last_error(0);
  const SQLRETURN rc = odbc_retry([&] { return SQLFetch(stmt); });
  if (rc == SQL_NO_DATA_FOUND) return 0;
  sv_set_last_error(rc);
  return SQL_SUCCEEDED(rc) ? 1 : 0;
}

void save_first_row(SVDA* d, int mode) {
  if (!d) return;
  std::vector<uint8_t>& saved = scratch().saved_row;
  const size_t ib = d->layout->indicator_bytes;
  if (mode == ODBC_SAVE_ROW) {
    saved.clear();
    for (int32_t e = 0; e < d->count; ++e) {
      const svda_var& v = d->var[e];
      const auto* ind = static_cast<const uint8_t*>(v.ind);
      if (ind) saved.insert(saved.end(), ind, ind + ib);
      if (v.data) saved.insert(saved.end(), v.data, v.data + v.width);
      if (v.conv) saved.insert(saved.end(), v.conv, v.conv + v.sql_len);
    }
    return;
  }
  if (mode != ODBC_RESTORE_ROW) return;
  size_t at = 0;
  auto put = [&](uint8_t* to, size_t n) {
    if (!to || at + n > saved.size()) return;
    std::memcpy(to, saved.data() + at, n);
    at += n;
  };
  for (int32_t e = 0; e < d->count; ++e) {
    svda_var& v = d->var[e];
    put(static_cast<uint8_t*>(v.ind), ib);
    put(v.data, v.width);
    put(v.conv, v.sql_len);
  }
}

void odbc_datetime_to_value(const svda_var& v, const uint8_t* structure, uint8_t* value) {
  if (!structure || !value) return;
  dt_record rec{};
  rec.year = 1980;
  rec.month = 1;
  rec.day = 1;
  int which = DT_COMBINED;
  switch (odbc_var_sql_type(v)) {
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: {
      if (v.sql_len < sizeof(SQL_TIMESTAMP_STRUCT)) return;
      SQL_TIMESTAMP_STRUCT t;
      std::memcpy(&t, structure, sizeof t);
      rec = {t.hour, t.minute, t.second, static_cast<uint16_t>(t.fraction / 1000000u), t.day, t.month,
             static_cast<uint16_t>(t.year)};
      which = DT_COMBINED;
      break;
    }
    case SQL_TIME:
    case SQL_TYPE_TIME: {
      if (v.sql_len < sizeof(SQL_TIME_STRUCT)) return;
      SQL_TIME_STRUCT t;
      std::memcpy(&t, structure, sizeof t);
      rec.hour = t.hour;
      rec.minute = t.minute;
      rec.second = t.second;
      which = DT_TIME;
      break;
    }
    case SQL_DATE:
    case SQL_TYPE_DATE: {
      if (v.sql_len < sizeof(SQL_DATE_STRUCT)) return;
      SQL_DATE_STRUCT t;
      std::memcpy(&t, structure, sizeof t);
      rec.year = static_cast<uint16_t>(t.year);
      rec.month = t.month;
      rec.day = t.day;
      which = DT_DATE;
      break;
    }
    default:
      return;
  }
  if (v.type == SVDA_MESSAGE) {
    if (v.width == 0) return;
    dt_format(rec, reinterpret_cast<char*>(value), which, v.width - 1u);
    return;
  }
  dt_seconds seconds = 0;
  if (dt_to_seconds(rec, seconds) != 0) seconds = 0;
  if (v.type == SVDA_FLOAT && v.width >= sizeof(double)) {
    const double d = static_cast<double>(seconds);
    std::memcpy(value, &d, sizeof d);
  } else if (v.type == SVDA_LONG_ANALOG && v.width >= sizeof(int32_t)) {
    const auto n = static_cast<int32_t>(seconds);
    std::memcpy(value, &n, sizeof n);
  } else if ((v.type == SVDA_ANALOG || v.type == SVDA_DIGITAL) && v.width >= sizeof(int16_t)) {
    const auto n = static_cast<int16_t>(seconds);
    std::memcpy(value, &n, sizeof n);
  }
}

void postprocess_fetched(SVDA* d, int32_t rows) {
  if (!d) return;
  for (int32_t e = 0; e < d->count; ++e) {
    svda_var& v = d->var[e];
    const bool date = is_date_entry(v);
    const bool text = !date && (v.sql_class & 0xff) == SVDA_CLASS_CHARACTER && v.type == SVDA_MESSAGE;
    for (int32_t row = 0; row < rows && row < d->capacity; ++row) {
      const int32_t ind = svda_ind_get(d, v, row);
      if (ind == SQL_NULL_DATA) continue;
      if (date) {
        // The value is made here from the whole structure: it is never a cut one.
        svda_ind_set(d, v, row, 0);
        if (v.conv && v.data) odbc_datetime_to_value(v, svda_conv_at(v, row), svda_value_at(v, row));
        continue;
      }
      if (v.type == SVDA_MESSAGE) {
        // A text of width characters or more, or of a length the driver could not tell, did not
        // fit the width bytes with their terminator: its indicator marks it cut.
        if (ind >= static_cast<int32_t>(v.width) || ind == SQL_NO_TOTAL)
          svda_ind_set(d, v, row, v.width);
        else
          svda_ind_set(d, v, row, 0);
      } else if (ind <= static_cast<int32_t>(v.width)) {
        svda_ind_set(d, v, row, 0);
      }
      if (text && v.data && v.width > 0) {
        char* value = reinterpret_cast<char*>(svda_value_at(v, row));
        value[v.width - 1] = '\0';
        trim_blanks(value);
      }
    }
  }
}

void odbc_end_result(odbc_cursor* c) {
  if (c->results && c->state != ODBC_IDLE) SQLFreeStmt(c->stmt, SQL_CLOSE);
  c->state = ODBC_IDLE;
  auto* s = static_cast<odbc_session*>(c->session);
  if (s && s->open_select == c) s->open_select = nullptr;
}

int odbc_fetch_rows(odbc_cursor* c, int32_t max_rows) {
  sv_set_last_error(0);
  if (!c) {
    sv_set_last_error(SQL_INVALID_HANDLE);
    odbc_report_error(FNC_HS_FTCH, nullptr, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "SQLFetch", nullptr);
    return -1;
  }
  odbc_connection* conn = connection_of(c);
  SVDA* r = c->results;
  if (!conn || c->stmt == SQL_NULL_HSTMT) {
    sv_set_last_error(SQL_INVALID_HANDLE);
    report_fetch(c, "SQLFetch");
    return -1;
  }
  if (!r || r->capacity < 1 || max_rows < 1) {
    // Nothing to fetch into (a statement without result columns), or no row asked.
    sv_set_last_error(ODBC_OWN_KEY);
    odbc_report_error(FNC_HS_FTCH, static_cast<const odbc_session*>(c->session), SQL_NULL_HENV, SQL_NULL_HDBC,
                      SQL_NULL_HSTMT, "ODBCERR_FETCHARGS", nullptr);
    return -1;
  }

  // A drained cursor judges the rows asked against those it kept.
  if (c->state == ODBC_DRAINED || c->state == ODBC_DRAINED_TO_END) return deliver_buffered(c, max_rows);
  max_rows = std::min(max_rows, r->capacity);
  if (c->state == ODBC_IDLE) {
    // No result open: a fetch told its end and closed it, and the end it stays; a driver asked
    // to fetch from a closed statement would call it a function sequence error.
    r->rows = 0;
    report_end(c);
    return 0;
  }
  if (c->state == ODBC_DEFERRED) return ODBC_FETCH_DEFERRED;

  auto* s = static_cast<odbc_session*>(c->session);
  if (c->result_lost) {
    // Told once: the result is closed, and the next execution serves again.
    c->result_lost = false;
    odbc_end_result(c);
    r->rows = 0;
    sv_set_last_error(ODBC_OWN_KEY);
    odbc_report_error(FNC_HS_FTCH, s, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, "ODBCERR_RESULTLOST", nullptr);
    return -1;
  }
  drain_single_thread_select(s, c);
  if (c->state == ODBC_EXECUTED) c->state = ODBC_FETCHING;
  s->open_select = c;

  bool rowset = false;
  if (!(conn->sqlsrv32 && c->kind == STATEMENT_PROCEDURE)) {
    const SQLRETURN rc = SQLSetStmtOption(c->stmt, SQL_ROWSET_SIZE, static_cast<SQLULEN>(max_rows));
    rowset = SQL_SUCCEEDED(rc);
  }
  SQLRETURN code = SQL_SUCCESS;
  const int got = rowset && (conn->flags & ODBC_EXTENDED_FETCH) ? rowset_fetch(c, max_rows, &code)
                                                                : row_by_row_fetch(c, max_rows, &code);
  if (got < 0) return -1;
  r->rows = got;
  postprocess_fetched(r, got);

  if (got < max_rows) code = SQL_NO_DATA_FOUND;
  if (code == SQL_SUCCESS_WITH_INFO) code = SQL_SUCCESS;
  sv_set_last_error(code);
  if (code == SQL_NO_DATA_FOUND) {
    SQLFreeStmt(c->stmt, SQL_CLOSE);
    if (c->state <= ODBC_FETCHING) c->state = ODBC_IDLE;
    if (s->open_select == c) s->open_select = nullptr;
    report_end(c);
  }
  return got;
}

void drain_single_thread_select(odbc_session* session, odbc_cursor* except) {
  if (!session || !session->connection || !(session->connection->flags & ODBC_SINGLE_THREAD_SELECT)) return;
  auto* open = static_cast<odbc_cursor*>(session->open_select);
  if (!open || open == except || open->state != ODBC_FETCHING) return;
  session->open_select = nullptr;
  // The operation that drains has its own result: a failed fetch of the drain is logged here, and
  // the report is left as the operation had it.
  const int32_t capacity = open->results ? open->results->capacity : 0;
  int got = -1;
  sv_report_aside(session, FNC_HS_FTCH, [&] {
    if (capacity > 0) got = odbc_fetch_rows(open, capacity);
    return got < 0;
  });
  // Fewer rows than the buffers hold means the fetch met the end: the buffers hold all the rest,
  // none at all included.
  open->state = got >= 0 && got < capacity ? ODBC_DRAINED_TO_END : ODBC_DRAINED;
  open->buffered_rows = static_cast<int16_t>(got > 0 ? got : 0);
  open->next_buffered = 0;
  if (session->open_select == open) session->open_select = nullptr;
  SQLFreeStmt(open->stmt, SQL_CLOSE);
}
