// The client library's state, texts and settings: the one state record, error texts, trace
// lines, the dump files, the accessors, and the thin kernel wrappers and copies.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "lib/hs_client.h"
#include "lib/hs_client_state.h"
#include "lib/hs_names.h"
#include "lib/log_file.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "platform/os/os.h"

// The single state record shared by all the library's source files, built on the first call and
// living for the rest of the process.
hs_client_state& hs_state() {
  static hs_client_state s;
  return s;
}

// A buffer that already holds text is left alone, so the first error of a sequence keeps its text.
// Status -1 turns into 0 (no text) once the client is stopped; otherwise the error value is
// swapped for the kernel's last error on the client's own task.
void hs_error_text(int function, std::string* buffer, int status, long error) {
  if (!buffer->empty()) return;
  hs_client_state& s = hs_state();
  if (status == -1) {
    if (s.stopped) status = 0;
    else error = vk_last_error(s.own_task);
  }
  if (status == 0) return;
  const std::string key = std::string("HSIPC_") + hs_status_name(status);
  *buffer = msg_format("%s(%d,%ld): ", hs_function_short_name(function), status, error) + msgcat_format(key.c_str());
}

std::string hs_error_text(int function, int status, long error) {
  std::string text;
  hs_error_text(function, &text, status, error);
  return text;
}

// Ignores its arguments and logs only the last error text; an empty text logs nothing.
void hs_default_error(int, int, long) {
  const std::string& text = hs_state().last_text;
  if (!text.empty()) log_write(text.c_str());
}

void hs_trace(const char* event, uint32_t id) {
  hs_client_state& s = hs_state();
  if (!s.trace) return;
  std::FILE* f = log_file() ? log_line_file() : stdout;
  // The message id is split into its connection id (upper half) and slot (lower half), so id
  // 0x00030007 prints as (3,7).
  std::fprintf(f, "%s %s message id (%d,%d)\n", log_time_text(), event, int(id >> 16), int(id & 0xFFFF));
  // The log file is flushed on every eleventh line, while standard output is flushed on every
  // line.
  if (++s.trace_lines % 11 == 0 || f == stdout) std::fflush(f);
}

int hs_set_timeout(int units) {
  hs_client_state& s = hs_state();
  const int old = s.timeout;
  // For example, 2 becomes 5 and 50000 becomes 36000, while 0 switches time-outs off.
  s.timeout = units == 0 ? 0 : std::clamp(units, 5, 36000);
  return old;
}

void hs_set_open_timeout(int units) {
  // Any negative value restores the default rule kept in hs_open_timeout.
  hs_state().open_timeout = units < 0 ? -1 : units == 0 ? 0 : std::clamp(units, 5, 36000);
}

int hs_open_timeout() {
  // An explicit setting wins. Otherwise a timeout of 10 gives 30, a timeout of 60 stays 60, and 0
  // stays 0 (no limit).
  if (hs_state().open_timeout >= 0) return hs_state().open_timeout;
  const int t = hs_state().timeout;
  return t == 0 ? 0 : std::max(t, 30);
}

bool hs_set_trace(bool on) { return std::exchange(hs_state().trace, on); }

hs_error_callback hs_set_error_callback(hs_error_callback callback) {
  return std::exchange(hs_state().on_error, callback);
}

hs_rows_callback hs_set_rows_callback(hs_rows_callback callback) {
  return std::exchange(hs_state().on_rows, callback);
}

void hs_set_stopped(bool stopped) { hs_state().stopped = stopped; }
bool hs_stopped() { return hs_state().stopped; }
void hs_set_hold_lock(bool on) { hs_state().hold_lock = on; }
int16_t hs_last_status() { return hs_state().last_status; }
int32_t hs_last_db_error() { return hs_state().last_db_error; }
const std::string& hs_last_text() { return hs_state().last_text; }
const mbx_msg& hs_last_header() { return hs_state().last_header; }
const std::vector<uint8_t>& hs_last_body() { return hs_state().body; }
const std::vector<uint16_t>& hs_remembered_sessions() { return hs_state().sessions; }
unsigned long hs_unmatched_replies() { return hs_state().unmatched; }

void hs_set_dump_directory(const std::string& directory) { hs_state().dump_directory = directory; }

void hs_dump(const void* data, size_t length, int direction) {
  std::string dir = hs_state().dump_directory;
  // The directory is chosen again on every call, and an empty environment value counts as unset.
  if (dir.empty()) {
    const char* env = os_env_text("VQ_HS_DUMP_DIR");
    if (!env || !*env) env = os_env_text("TMPDIR");
    dir = env && *env ? env : "/tmp";
  }
  const std::string path = dir + (direction == 1 ? "/dpsend.buf" : "/dprecv.buf");
  std::FILE* f = std::fopen(path.c_str(), "a+");
  // If the file cannot be opened, the dump is silently skipped.
  if (!f) return;
  std::fputs("START***", f);
  if (data && length) std::fwrite(data, 1, length, f);
  std::fputs("***END", f);
  std::fclose(f);
}

int hs_put(int16_t own_task, vk_ref mailbox, const mbx_msg* header) { return vk_put(own_task, mailbox, header); }
int hs_take(int16_t own_task, vk_ref mailbox, mbx_msg* header) { return vk_mbx_take(own_task, mailbox, header); }
int hs_discard(int16_t own_task, int16_t owner, vk_ref mailbox, vk_discard_info* info) {
  return vk_mbx_discard(own_task, owner, mailbox, info);
}

void hs_copy(void* output, const void* input, uint16_t length) {
  if (length) std::memmove(output, input, length);
}

void hs_copy_text(char* output, const char* input, uint16_t length) {
  if (!length) return;
  // At most length-1 characters are copied and the NUL goes right after them, so the output stays
  // within length bytes. With length 4 and input "abcdef", the output is "abc" followed by a NUL.
  const size_t n = strnlen(input, length - 1u);
  std::memmove(output, input, n);
  output[n] = '\0';
}
