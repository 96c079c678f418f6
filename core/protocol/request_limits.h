// What one client may make the historian hold: the row buffers of one statement or filter, the
// buffers of all statements of one session, the sessions of one client task, and the long
// requests in transfer. Each limit is a setting of the historian's environment (a positive
// decimal number), read once; without it the default below holds.
#pragma once

#include <cstdint>

#include "core/backend/svda.h"

// VQ_STATEMENT_MEMORY_MAX: the bytes of one statement's (or one filter's) row buffers. The
// default serves 2500-row "log " requests of a tag-log table many times over.
inline constexpr uint64_t STATEMENT_MEMORY_DEFAULT = 32ull << 20;
uint64_t statement_memory_max();
// VQ_SESSION_MEMORY_MAX: the bytes of the row buffers of all statements of one session.
inline constexpr uint64_t SESSION_MEMORY_DEFAULT = 256ull << 20;
uint64_t session_memory_max();

// VQ_TRANSFER_MEMORY_MAX: the bytes all long requests in transfer may hold together.
inline constexpr uint64_t TRANSFER_MEMORY_DEFAULT = 256ull << 20;
uint64_t transfer_memory_max();

// VQ_SESSIONS_PER_CLIENT: the sessions one client task may hold open.
inline constexpr int SESSIONS_PER_CLIENT_DEFAULT = 1000;
int sessions_per_client_max();

// VQ_EXEC_GROUP_MAX: the waiting "log " EXECs one group of shared writes takes at most (the replies
// it holds back); 1 serves each alone, as a historian without groups does.
inline constexpr int EXEC_GROUP_MAX_DEFAULT = 64;
int exec_group_max();

// The bytes a descriptor's row buffers take for capacity rows: per entry its data buffer and its
// indicators.
uint64_t descriptor_buffer_bytes(const SVDA* descriptor, int32_t capacity);
