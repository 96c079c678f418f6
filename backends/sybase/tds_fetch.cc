// Fetch from DB-Library's row buffer, into which a call's result rows were read ahead and which
// is refilled as fetches use it up.
#include "backends/sybase/tds_fetch.h"

#include <cstdint>
#include <cstring>

#include "backends/sybase/tds_dates.h"
#include "backends/sybase/tds_report.h"
#include "core/backend/backend_kit.h"
#include "lib/hs_names.h"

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

int fetch(SVSTMT* cursor, int32_t max_rows) {
  auto* c = static_cast<tds_cursor*>(cursor);
  if (!c || !c->session || !c->results || max_rows < 1) {
    sv_set_error(TDS_SERVER_FAILED, nullptr);
    return -1;
  }
  auto* s = static_cast<tds_session*>(c->session);
  if (!c->ran_query || s->results_owner != c || !s->pending) {
    sv_set_last_error(c->ran_query ? TDS_CANCELLED : TDS_NO_RESULT);
    sv_report_db_error(FNC_HS_FTCH, s, nullptr, nullptr);
    return -1;
  }
  SVDA* d = c->results;
  const int32_t n = max_rows < d->capacity ? max_rows : d->capacity;
  int32_t i = 0;
  for (; i < n; ++i) {
    STATUS rc = dbgetrow(s->dbproc, s->current_row);
    if (rc == FAIL) {
      sv_report_db_error(FNC_HS_FTCH, s, "dbnextrow", c->text);
      return -1;
    }
    if (rc != REG_ROW) {
      if (s->last_next_row == NO_MORE_ROWS) {
        sv_set_error(TDS_END_OF_ROWS, "sv_fetch");
        break;
      }
      // A result the server cut short with an error is answered with that error, never as its
      // end; what it had left is gone, as after another statement's call.
      if (sv_row_buffer_fill(s, true) != 0 || tds_server_error()) {
        sv_report_db_error(FNC_HS_FTCH, s, "dbnextrow", c->text);
        s->pending = false;
        return -1;
      }
      rc = dbgetrow(s->dbproc, s->current_row);
      if (rc != REG_ROW) {
        sv_set_error(TDS_END_OF_ROWS, "sv_fetch");
        break;
      }
    }
    ++s->current_row;
    for (int32_t j = 0; j < d->count; ++j) {
      svda_var& v = d->var[j];
      const DBINT length = dbdatlen(s->dbproc, j + 1);
      if (length == -1) {
        sv_report_db_error(FNC_HS_FTCH, s, "dbdatlen", c->text);
        return -1;
      }
      if (length == 0) {
        svda_ind_set(d, v, i, -1);
        continue;
      }
      svda_ind_set(d, v, i, 0);
      uint8_t* to = svda_value_at(v, i);
      if ((v.sql_class & 0xff) == SVDA_CLASS_DATE) {
        const int got = sv_date_from_server(s->dbproc, v.conv, to, v);
        if (got < 0) {
          sv_report_db_error(FNC_HS_FTCH, s, "dbdatecrack", c->text);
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
          sv_set_error(TDS_NO_SERVER_FORM, v.name);
          sv_report_db_error(FNC_HS_FTCH, s, v.name, c->text);
          return -1;
      }
    }
  }
  d->rows = i;
  return i;
}

}  // namespace

int sv_fetch(SVSTMT* cursor, int32_t max_rows) {
  sv_report_clear();
  return sv_memory_guarded([&] { return fetch(cursor, max_rows); }, -1);
}
