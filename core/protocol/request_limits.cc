// The limits on what one client may make the historian hold.
#include "core/protocol/request_limits.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/os/os.h"

namespace {

uint64_t setting(const char* name, uint64_t fallback) {
  const char* text = os_env_text(name);
  // The fallback is used for an unset variable, a leading sign or blank, trailing characters such
  // as "64k", a range error, or the value 0.
  if (!text || *text < '0' || *text > '9') return fallback;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != 0 || value == 0) return fallback;
  return value;
}

}  // namespace

uint64_t statement_memory_max() {
  // A function-local static, so the environment is read on the first call only and later changes
  // are ignored.
  static const uint64_t value = setting("VQ_STATEMENT_MEMORY_MAX", STATEMENT_MEMORY_DEFAULT);
  return value;
}

uint64_t session_memory_max() {
  static const uint64_t value = setting("VQ_SESSION_MEMORY_MAX", SESSION_MEMORY_DEFAULT);
  return value;
}

uint64_t transfer_memory_max() {
  static const uint64_t value = setting("VQ_TRANSFER_MEMORY_MAX", TRANSFER_MEMORY_DEFAULT);
  return value;
}

int exec_group_max() {
  // The value is capped at 4096 before it is narrowed to int.
  static const int value = static_cast<int>(std::min<uint64_t>(setting("VQ_EXEC_GROUP_MAX", EXEC_GROUP_MAX_DEFAULT), 4096));
  return value;
}

int sessions_per_client_max() {
  // The value is capped at 65535 before it is narrowed to int.
  static const int value = static_cast<int>(std::min<uint64_t>(setting("VQ_SESSIONS_PER_CLIENT", SESSIONS_PER_CLIENT_DEFAULT), 65535));
  return value;
}

uint64_t descriptor_buffer_bytes(const SVDA* d, int32_t capacity) {
  if (!d || capacity <= 0) return 0;
  uint64_t per_row = 0;
  // For three columns of 8 data bytes with 2 indicator bytes each, a row takes 30 bytes, so a
  // capacity of 100 gives 3000.
  for (int32_t c = 0; c < d->count; ++c) per_row += svda_row_bytes(d->var[c]) + d->layout->indicator_bytes;
  return per_row * static_cast<uint64_t>(capacity);
}
