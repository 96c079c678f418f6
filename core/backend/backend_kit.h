// What every back-end would otherwise write for itself, in vq_backend_kit: the upkeep of a
// session's cursor list and of a cursor's statement-text copy, a cursor record's life from its
// prepare to its close, the destroy rule for a cursor's descriptors, and the report of the last
// failure with the operation in hand that sv_error_line reports. A back-end calls these from its
// sv_ operations; the core uses the cursor list and text ones for the cursors it makes itself.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "core/backend/backend.h"
#include "core/backend/zalloc.h"

// --- Memory refused to a string or container ------------------------------------------------
// Runs the body of an sv_ operation (or of a handler a C library calls back, which no exception
// may cross) so that a refused allocation of a std::string or container never leaves it: a
// std::bad_alloc or std::length_error answers as every refused allocation does
// (sv_memory_refused), and the operation gives refused: its failure result, or a callable that
// undoes what the body left half made and gives that result. What the body held in owners is let
// go as the exception passes.
template <class Body, class Refused>
auto sv_memory_guarded(Body&& body, Refused&& refused) noexcept -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  sv_memory_refused();
  if constexpr (std::is_invocable_v<Refused&>) {
    return refused();
  } else {
    return refused;
  }
}
// The same for a step an operation passes over when memory refuses it (a report read, a drain, a
// login left): the refusal is the operation's last failure, and the operation goes on.
template <class Body>
void sv_memory_guarded(Body&& body) noexcept {
  sv_memory_guarded(
      [&] {
        std::forward<Body>(body)();
        return 0;
      },
      0);
}
// What a describe that memory refused had given into *params and *results goes with it (either
// pointer may be null).
inline void sv_drop_described(SVDA** params, SVDA** results) {
  for (SVDA** d : {params, results}) {
    if (!d) continue;
    svda_destroy(*d);
    *d = nullptr;
  }
}

// --- Cursors -------------------------------------------------------------------------------
// Puts the cursor (its head's session set) first in its session's cursor list.
void sv_cursor_link(SVSTMT* cursor);
// Takes the cursor out of its session's list; false when it was not there.
bool sv_cursor_unlink(SVSTMT* cursor);
// Whether the cursor is one of the session's (a cached cursor may have been closed since).
bool sv_cursor_listed(const SVSESS* session, const SVSTMT* cursor);
// Gives the cursor its own heap copy of the text, replacing any copy it had; false when memory
// ran out (the cursor then has none).
bool sv_cursor_set_text(SVSTMT* cursor, const char* text);
// Frees the cursor's text copy.
void sv_cursor_free_text(SVSTMT* cursor);
// Destroys the descriptors the cursor still refers to (one that is both is destroyed once) and
// clears both fields: what sv_close_cursor does with them.
void sv_cursor_release_descriptors(SVSTMT* cursor);

// The life of a back-end's cursor record (a Cursor derived from SVSTMT), one order for every
// back-end: sv_prepare_ex takes the record with sv_cursor_begin, does its product's work, and then
// lists the cursor with sv_cursor_link or gives it up with sv_cursor_abandon; sv_close_cursor
// lets go of the product's part and ends with sv_cursor_close. What a back-end reports when
// memory runs out stays its own step.

// A new cursor record, value-initialised, its head's session and descriptors set; with a text,
// its copy too (null: the back-end copies the text of its choice later, sv_cursor_set_text). Null
// when memory ran out for the record or the copy: nothing is kept, the descriptors are untouched.
template <typename Cursor>
Cursor* sv_cursor_begin(SVSESS* session, SVDA* params, SVDA* results, const char* text = nullptr) {
  static_assert(std::is_base_of_v<SVSTMT, Cursor>);
  auto* cursor = new (std::nothrow) Cursor();
  if (!cursor) return nullptr;
  if (text && !sv_cursor_set_text(cursor, text)) {
    delete cursor;
    return nullptr;
  }
  cursor->session = session;
  cursor->params = params;
  cursor->results = results;
  return cursor;
}

// Gives up a cursor whose prepare failed, never linked: its head's descriptors released by the
// prepare's rule (sv_release_descriptors with owns), its text freed, the record deleted. Null, for
// sv_prepare_ex to return.
template <typename Cursor>
SVSTMT* sv_cursor_abandon(Cursor* cursor, int owns) {
  sv_release_descriptors(cursor->params, cursor->results, owns);
  sv_cursor_free_text(cursor);
  delete cursor;
  return nullptr;
}

// The end of sv_close_cursor, after the back-end let go of its product's part: the descriptors
// destroyed (sv_cursor_release_descriptors), the text freed, the cursor out of its session's list
// and the record deleted.
template <typename Cursor>
void sv_cursor_close(Cursor* cursor) {
  sv_cursor_release_descriptors(cursor);
  sv_cursor_free_text(cursor);
  sv_cursor_unlink(cursor);
  delete cursor;
}

// --- Describe ------------------------------------------------------------------------------
// The second half of sv_describe_unique_index: the RESULTDA of "SELECT <columns> FROM <table>"
// (columns as the back-end found them, comma-separated; a back-end whose text differs gives its
// form, %s for the columns and then the table), described by the back-end's own describe of a query.
// The text lives in the kit until the next call, so that it can stand as the statement in hand;
// the describer may change it.
using sv_query_describer = SVDA* (*)(SVSESS* session, char* text);
SVDA* sv_describe_index_columns(SVSESS* session, const std::string& columns, const char* table,
                                sv_query_describer describe, const char* form = "SELECT %s FROM %s");

// --- The report of the last failure -------------------------------------------------------
// What the back-end is doing, for the database error line of its failure: an operation begins
// with sv_in_hand_begin and the back-end fills in the rest as it learns it.
struct sv_operation {
  const SVSESS* session = nullptr;  // whose operation; null for an sv_open
  int function = 0;                 // an hs_function_code; 0: none the back-end knows
  bool has_statement = false;
  std::string statement;            // the statement text or table name in hand, a copy
  bool logged = false;              // the back-end's rules log this failure
  std::string client;               // the client task the line names; empty: none
  std::string state_text;           // "SQLSTATE(native)" where the back-end has one
  std::string line;                 // the database error line's own text; empty: sv_errmsg's
  bool link_lost = false;           // the connection to the server is gone
  bool login_refused = false;       // the server refused an open's login
  bool gave_up = false;             // the back-end gave the call up
};
// The one report of a back-end, one per process. Its code is sv_last_error; the back-end keeps
// beside it only what its own library tells (a driver's diagnostic, a server's message number).
struct sv_report_record {
  int status = 0;         // the protocol status recorded with the code, where the back-end keeps one
  std::string text;       // the message text, what sv_errmsg gives for the code
  sv_operation in_hand;   // whose failure, and its database error line
};
sv_report_record& sv_report();
// The operation of the report.
sv_operation& sv_in_hand();
// Starts an operation: the session, function and statement (null: none), the rest cleared. The
// report's text and status stay: the back-end's library may have written them before.
void sv_in_hand_begin(const SVSESS* session, int function, const char* statement);
// The error-line context of the operation in hand; valid until the next sv_in_hand_begin. What
// sv_error_line gives in a back-end that links vq_report_entries.
sv_error_context sv_in_hand_context();
// Empties the report's code (sv_last_error) and text, and the back-end's own part of the error
// state (sv_layout::clear_error); the status (recorded with each report) and the operation in
// hand stay until the next report.
void sv_report_clear();
// The report as it stands, its record and its code (sv_last_error), to be put back after steps
// that report or clear on the way: the clean-up after a failure, a failure passed over.
struct sv_report_kept {
  sv_report_record record;
  int32_t code = 0;
};
sv_report_kept sv_report_keep();
void sv_report_restore(const sv_report_kept& kept);
// A failure the back-end passes over: the operation goes on, and its answer stays what the report
// held before (a failure or success). step runs the back-end's call and returns whether it failed,
// the failure then set and reported as the back-end reports any; its log line is written at once,
// as the back-end's rules say (sv_log_failure; function for a report that names none), and the
// report and sv_last_error are then as they were. What the back-end keeps beside the report (a
// driver's diagnostic, a server's message number) is its own to read afresh.
template <class Step>
void sv_report_aside(SVSESS* session, int function, Step&& step) {
  const sv_report_kept kept = sv_report_keep();
  if (step()) sv_log_failure(session, function);
  sv_report_restore(kept);
}
// The client a failure's log line names: the session's opener, except for an INSERT run for
// another client's request (the head's client_name) on the shared session: then that client.
// Empty for a null session.
std::string sv_log_client(const SVSESS* session, const std::string& opener, const char* statement);
