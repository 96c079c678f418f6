// Serving one complete request: the function code, the bounded decoding of the leading fields, the
// handle check, the request trace, and the call of the code's handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/handlers/request_handlers.h"
#include "platform/kernel/kernel.h"

// Serves the request; returns the handler's status (or the status of the error reply).
int dispatch_request(vk_ref mailbox, const mbx_msg& header, const uint8_t* body, size_t length);

// The handle check of a decoded request: the record of its session (codes with a session handle)
// or statement (9, 11, 12, 22) into request.record and its slot into request.slot; 0, or after an
// error reply (11 HSINVOPEN, 12 HSINVSTMT) that status, also for the handle of a session that
// another task opened, or that was opened with another reply mailbox than the one the request
// names. CLOS and CLST release the slot here.
int check_request_handle(hist_request& request, int code);

// The tag a record of each kind begins with.
inline constexpr char SESSION_RECORD_TAG[] = "HSOPEN";
inline constexpr char STATEMENT_RECORD_TAG[] = "HSPREP";

// The request traces of -L and -V: the slot of the request's handle, the slot a new handle will
// take (-1 for none), the client task name and up to two texts (null: none).
void trace_request(int level, int code, int slot, int new_slot, const char* client, const char* text1,
                   const char* text2);
// A statement text to the log: shorter than first characters on one line, else in lines of 78.
void log_sql_wrapped(std::FILE* file, const char* text, size_t first);
