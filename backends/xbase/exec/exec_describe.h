// Describing without preparing: a table's columns, and a statement's parameters and select list.
// Nothing stays behind but the descriptors handed to the caller.
#pragma once

#include "backends/xbase/engine/session_record.h"
#include "core/backend/svda.h"

// A new result descriptor of every column of the table, or null.
SVDA* describe_table(xb_session* session, const char* table);
// The statement's descriptors without executing it: 0, or the failure.
int describe_statement(xb_session* session, char* text, SVDA** params, SVDA** results);
// The select list's descriptor, or null.
SVDA* exec_describe_select(xb_session* session, char* text);
