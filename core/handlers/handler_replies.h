// The replies the request handlers share: the ending of a reply whose head is built, and the
// error answers of more than one handler.
#pragma once

#include <cstdint>

struct HSOPEN;

// Sends the reply built so far, data ending at end (null: no data after the head), or answers
// out-of-memory when no reply buffer could be had. Returns the reply's status.
int finish_reply(uint32_t id, const uint8_t* end = nullptr);

// Error replies the handlers share; each returns the status it answered.
// Status 4 with the ERR_HSMEMORY text.
int answer_no_memory();
// 0 when rows is within the rows a descriptor of the program's layout holds, and row buffers of
// bytes for rows rows are within the limit of one statement and, given a session, within what its
// statements may hold together; else status 4 with a text that says which limit they pass.
int answer_buffer_limits(const HSOPEN* session, uint64_t bytes, int32_t rows);
// Status 18 with the ERR_BADBODY text: a body that ends early or holds what cannot be.
int answer_bad_body(int function);
