// The push of logged rows to registered clients: the filter test and the push messages (their
// form is in core/sessions/push_links.h), built in a buffer of their own, never over the reply of the request
// being served.
#pragma once

#include "core/sessions/push_links.h"

// Sends rows 0 to rows-1 of the "log " statement's parameter descriptor to every registered
// statement of its link whose filter they pass (also when its alias is disabled and the rows were
// not stored). Failed sends are not retried or reported; the reply being built is not touched.
void push_logged_rows(HSPREP* log, int32_t rows);

// 0 when the row passes the filter (no filter, or every mapped filter column of some filter row
// equal), 1 when it is filtered out.
int row_passes_filter(const push_map& map, const SVDA* log_params, const SVDA* filter, int32_t row);
