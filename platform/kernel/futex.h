// Futex waits and wakes on a 32-bit word of the shared segment (process-shared: no private flag).
#pragma once

#include <cstdint>

// Sleeps while *word == expected, at most timeout_ms; returns at once when the word differs.
void vk_futex_wait(uint32_t* word, uint32_t expected, int timeout_ms);

// Wakes every sleeper on the word.
void vk_futex_wake(uint32_t* word);
