// The ending shared by the request handlers whose reply is a head and, maybe, data after it.
#pragma once

#include <cstdint>

// Sends the reply built so far, data ending at end (null: no data after the head), or answers
// out-of-memory when no reply buffer could be had. Returns the reply's status.
int finish_reply(uint32_t id, const uint8_t* end = nullptr);
