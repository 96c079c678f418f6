// The switch of the periodic close of open tables, which the program turns on once the task has
// registered (the close waits for the next statement).
#pragma once

bool engine_periodic_close_on();
void engine_periodic_close(bool on);
