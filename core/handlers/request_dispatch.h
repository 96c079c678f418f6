// Serving one complete request: the function code, the bounded decoding of the leading fields, the
// handle check, the request trace, and the call of the code's handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/handlers/hist_request.h"
#include "core/protocol/request_traces.h"
#include "platform/kernel/kernel.h"

// Serves the request; returns the handler's status (or the status of the error reply).
int dispatch_request(vk_ref mailbox, const mbx_msg& header, const uint8_t* body, size_t length);

// The handle check of a decoded request: handle_check with the tag its code expects, HSPREP for a
// statement (9, 11, 12, 22), HSOPEN for every other code with a handle; 0 for a code without one.
int check_request_handle(hist_request& request, int code);

// The record that the request's handle names, when it begins with expected_tag, into
// request.record and its slot into request.slot; 0, or after an error reply (11 HSINVOPEN, 12
// HSINVSTMT for the statement codes) that status, also for the handle of a session that another
// task opened, or that was opened with another reply mailbox than the one the request names. CLOS
// and CLST release the slot here.
int handle_check(hist_request& request, const char* expected_tag, int code);

// The tag a record of each kind begins with.
inline constexpr char SESSION_RECORD_TAG[] = "HSOPEN";
inline constexpr char STATEMENT_RECORD_TAG[] = "HSPREP";

