// Loading the task's configuration at start-up: the task archive <CT dir>/<domain>/ct/???hist.ct with
// its alias and mailbox tables, the minute tag from the domain's global.ct, and the trigger table the
// event loop waits on. Every failure here is a fatal message (exit code 1).
#pragma once

#include <cstdint>

#include "core/base/program.h"
#include "lib/ct_archive.h"
#include "platform/kernel/kernel.h"

// The task archive's name: "ct/???hist.ct" with the task name's first three letters, lower-cased.
const char* task_archive_name(const hist_program& program);

// Reads the task archive and then the schema archive; returns only when both loaded.
void load_task_config();

// Enters the minute tag and the request mailboxes of the selected mailbox table into the trigger
// table, in the order of its rows.
void load_mailbox_table(ct_handle* archive, const char* archive_name);

// The minute tag's callback: the idle sweeps of statements and sessions and, at the value 0, the
// log's day check. Sends no reply. Returns 0.
int32_t on_minute_tick(const vk_value* value, int index);
