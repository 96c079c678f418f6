// The alias state machine and what moves it: the initial state, enable and disable by control tag,
// fatal marking and the message tag, the alias of the request being served, and the shutdown move
// to inactive. The records and states are core/aliases/aliases.h.
#pragma once

#include "core/aliases/aliases.h"
#include "core/aliases/backend_failure.h"
#include "core/aliases/ini_settings.h"

// Moves the alias by the state table and writes its status tag: 0 when set (or the status tag
// write's result), 0 without change for the two no-op moves, -1 when refused. Takes no lock.
int alias_set_state(DBALIAS* alias, uint32_t state);

// Enables (0) or disables (nonzero) the alias with its sessions, in two locked halves around the
// session work; 0 or the failing result (the control value is then -1).
int alias_set_enabled(DBALIAS* alias, int16_t value);

// State 4 under the kernel lock; the first failure that makes the alias fatal goes on its message
// tag and into the log line naming the alias and the failure, and stays there while the alias is
// fatal, failing again, or reconnecting in vain, until it serves again (state 1, or an enable
// that opened all it had to): one outage, one line, and a tag that says what the line says. 0.
// Every road into state 4 comes through here (alias_take_failure decides for a failure), so
// that the tag and the log always say why.
int alias_set_fatal(DBALIAS* alias, int32_t code, const char* text);

// The initial state of every alias under the kernel lock; 0 or the first failure.
int alias_init_all();

// Writes the alias's message tag: for a message tag "<task> <code>: <text>" (empty for code 0),
// for a long analog tag the code. 0, or the write's result.
int alias_write_message(DBALIAS* alias, int32_t code, const char* text);

// Reads the control tag into the control value: the value read, or the kernel's error number.
int alias_read_control(DBALIAS* alias);

// The control tags' trigger callback: every alias naming the changed tag follows its value.
int32_t on_alias_control(const vk_value* value, int index);

// Moves every alias that is not inactive through disconnecting to inactive (the shutdown road).
void alias_deactivate_all();

// Whether a failure makes its alias fatal, and the one code its message tag and log line then
// name. A refused open is fatal unless the server refused the login the client's own OPEN gave
// (that client's error alone); a call the back-end gave up is fatal with its code; else a code
// listed in FatalErrorCodes (fatal_codes: null when the alias has no section) with that code, or,
// failing that, the failure's "SQLSTATE(native)" text listed with 17 (HSDBERROR), 28
// (HSDBLINKFAIL) when the link was lost; else a lost link with 28 where the reply's status is
// 28, else with the failure's code. Nothing else is fatal.
struct fatal_verdict {
  bool fatal = false;
  int32_t code = 0;
};
fatal_verdict alias_fatal_verdict(const backend_failure& f, const ini_code_list* fatal_codes);

// The one decision on every road a failure takes (PREP, EXEC, FTCH, COMM and ROLL, a write
// group's close, an unasked commit, OPEN, re-open and reconnect): alias_fatal_verdict on the
// alias's settings, and alias_set_fatal when it says fatal. Nothing for a null alias.
void alias_take_failure(DBALIAS* alias, const backend_failure& f);
