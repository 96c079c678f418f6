// The batches every part of TDS_ARCV's back-end runs on a connection.
#pragma once

#include <string>

#include "backends/sybase/tds_backend.h"

// Drains whatever the connection still has pending; false when DB-Library refused.
bool tds_cancel(tds_session* s);
// Drops a call whose parameters or sending failed, so that the connection takes the next call
// (DB-Library refuses a new one while a call is half built).
void tds_drop_call(tds_session* s);
// What an operation that memory refused leaves on the connection (s may be null): no half-built
// command or call, nothing pending.
void tds_abandon(tds_session* s);
// Runs a batch and reads its results to the end; 0 or -1 with the failing call's name in *label.
int tds_run_batch(tds_session* s, const std::string& text, const char** label);
