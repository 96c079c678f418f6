// The alias state machine and what moves it: the initial state, enable and disable by control tag,
// fatal marking and the message tag, the alias of the request being served, and the shutdown move
// to inactive. The records and states are core/aliases/aliases.h.
#pragma once

#include "core/aliases/aliases.h"

// Moves the alias by the state table and writes its status tag: 0 when set (or the status tag
// write's result), 0 without change for the two no-op moves, -1 when refused. Takes no lock.
int alias_set_state(DBALIAS* alias, uint32_t state);

// Enables (0) or disables (nonzero) the alias with its sessions, in two locked halves around the
// session work; 0 or the failing result (the control value is then -1).
int alias_set_enabled(DBALIAS* alias, int16_t value);

// State 4 and the message tag with the failure, under the kernel lock, and, when this moves the
// alias into state 4, the log line naming the alias and the failure; 0. Every road into state 4
// comes through here, so that the alias's message tag and the log always say why.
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

// State 4 for the current alias, marked by the back-end inside a call, before the failure it
// returns with is known; 0 (also when there is none). The failure is told (message tag, log line)
// by alias_tell_fatal when the core takes it, or by alias_settle_fatal after the request.
int alias_mark_current_fatal();
// The failure the core has just taken: the current alias, when the back-end marked it fatal and
// its failure is not told yet, gets it on its message tag and in the log.
void alias_tell_fatal(int32_t code, const char* text);
// After a request: an alias the back-end marked fatal whose failure no reply took is told with
// the back-end's last error as it stands.
void alias_settle_fatal();

// The back-end error reply's test: when the session's alias has an ini section whose
// FatalErrorCodes holds the code, the alias is marked fatal with the code and text; when the
// list also holds the failure's "SQLSTATE(native)" text (state_text, null or empty: none) and
// the code is not 0, it is marked fatal with code 17 (HSDBERROR) and the text, or with 28
// (HSDBLINKFAIL) when the back-end found the link lost (the code the reply carries). A failure whose
// link the back-end found lost (link_lost) marks the alias fatal with code 28 (HSDBLINKFAIL) and
// the text whatever the list holds, unless it is fatal already.
void alias_check_fatal_code(HSOPEN* session, int32_t code, const char* text, const char* state_text = nullptr,
                            bool link_lost = false);
