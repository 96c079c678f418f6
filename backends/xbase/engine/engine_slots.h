// The periodic close of open tables: off until the back-end starts (the task has registered),
// then checked at each cursor activation, so that it waits for the next statement.
#pragma once

// Switches the periodic close on or off; either way the next check only records the time.
void engine_periodic_close(bool on);
// When on: the first check records the time; a later one more than 900 seconds after the recorded
// time closes the tables that have held their files that long, and records the time again.
void engine_periodic_close_check();
