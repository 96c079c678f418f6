// The batches every part of TDS_ARCV's back-end runs on a connection.
#pragma once

#include <string>

#include "backends/sybase/tds_backend.h"

// Drains whatever the connection still has pending; false when DB-Library refused.
bool tds_cancel(tds_session* s);
// Runs a batch and reads its results to the end; 0 or -1 with the failing call's name in *label.
int tds_run_batch(tds_session* s, const std::string& text, const char** label);
