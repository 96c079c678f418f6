// The table the dispatcher routes by, from served function codes to the request handlers of
// core/handlers/hist_request.h.
#pragma once

#include "core/handlers/hist_request.h"

// The handler of a served code (null for 8, 16, 17, 18 and codes outside 1 to 22).
request_handler request_handler_for(int code);
// Replaces the handler of a served code (tests; a program with its own version of a handler).
void request_handler_set(int code, request_handler handler);
