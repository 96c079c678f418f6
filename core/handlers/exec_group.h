// "log " EXECs waiting one behind the other in the request mailboxes share their writes: while a
// group is open the back-end keeps what each stores in its buffers and locks, and every message the
// historian sends is held; the group's close writes every changed table out once (one change set a
// table) and only then sends the held replies and pushed rows, in the order they were made. Each
// request is served and answered as it would be alone; a group whose writes fail answers each of
// its requests with every row failed, so that no client takes a row for stored that may not be.
// A group ends when no request waits behind it, before any request of another kind, and after
// exec_group_max() requests (request_limits.h) or EXEC_GROUP_MICROS from its first.
#pragma once

#include <cstdint>

inline constexpr int EXEC_GROUP_MICROS = 2000;

// From the intake, before a request is served: whether more requests wait behind it.
void exec_group_more_waiting(bool more);
// A "log " EXEC whose rows are about to run: joins the open group, or opens one when more requests
// wait and the back-end can share its writes.
void exec_group_join(int32_t rows);
// Writes out and answers the open group, if any: before any request that cannot join it.
void exec_group_close();
// After each request: closes the group when nothing waits behind it or it reached its bounds.
void exec_group_after_request();
bool exec_group_open();
