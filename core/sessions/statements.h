// Statement handles and the shared statement cache: identical parameterised statements on one
// connection use one cursor whose descriptors belong to the shared statement; cursors closed by the
// idle sweep or a disable are prepared again (or cloned onto another connection) on demand. The
// records are core/sessions/session_records.h.
#pragma once

#include <cstdint>
#include <string>

#include "core/sessions/session_records.h"
#include "platform/kernel/kernel.h"

// A client PREP as the handler works on it.
struct prepare_request {
  HSOPEN* session = nullptr;
  uint32_t client_value = 0;      // echoed in the rows pushed to a "register " statement
  std::string text;               // the statement text, leading blanks skipped, ORDER directions stripped
  vk_ref client_mailbox = VK_NO_REF;
  vk_ref historian_mailbox = VK_NO_REF;
  uint16_t client_task = 0;
};

// The process-wide list of shared statements (newest first).
PREPSQL* shared_stmt_list();

HSPREP* stmt_new();
void stmt_free(HSOPEN* session, HSPREP* statement);

// Prepares the statement on its session's connection, sharing a cursor where it may: a statement
// with parameters and no results shares the newest shared statement on the connection with the
// same text, parameter types and widths and the same parameter row capacity ("SHARING PREPSTMT"
// in the log; the request's descriptors are destroyed). Otherwise it gets buffers (results from
// the pool, or heap for one row for kind 2; parameters from the pool when there are no results)
// and its own cursor. The statement goes to the front of the session's list. 0; 4 out of memory
// (the descriptors destroyed); -1 when the back-end refused (sv_last_error; the descriptors
// destroyed). kind: statement_kind; rewritten: the text for the back-end.
int stmt_prepare(HSOPEN* session, HSPREP* statement, const char* text, const char* rewritten, int kind,
                 SVDA* params, int32_t param_capacity, SVDA* results, int32_t result_capacity);

// Closes the statement: mode 2 frees it, 3 and 4 leave it in that state (the cursor closed when
// no statement of its shared statement is active any more). No replies.
void stmt_close(HSPREP* statement, int mode);

// Before EXEC, FTCH and operator events: 0 ready (the cursor prepared again or cloned as
// needed), 14 disabled, -1 the back-end refused (sv_last_error), 17 the connection could not be
// opened again.
int stmt_revive(HSPREP* statement, int function_code);
void stmt_idle_sweep();

PREPSQL* shared_stmt_find(const HSOPEN* session, const char* text, const SVDA* params, const SVDA* results);
int shared_stmt_new(PREPSQL** out, HSPREP* statement, SVSTMT* cursor, const char* text);
int shared_stmt_link(PREPSQL* shared, HSPREP* statement, SVSTMT* cursor);
int shared_stmt_unref(PREPSQL* shared, HSPREP* statement);
void stmt_detach(PREPSQL* shared, HSPREP* statement);
void shared_stmt_free_if_unused(PREPSQL* shared);
bool params_equal(const SVDA* a, const SVDA* b);

// Core-made cursors of "register " statements, which never reach the back-end: plain SVSTMT heads
// on the core's own list (never on the connection's cursor list), newest first.
SVSTMT* register_stmt_new(SVSESS* connection, SVDA* params, SVDA* results);
void register_stmt_free(SVSTMT* cursor);
SVSTMT* register_cursor_list();
