// The library's read-only file mappings and the guard of their copies. Touching a page of a mapping
// past the end of its file raises SIGBUS; every copy runs under a guard: a SIGBUS inside a mapping
// during a copy ends the copy (it reports failure), any other SIGBUS goes to the handler that was
// there before, or ends the process as it would have.
#include "platform/xbase/xbase_map.h"

#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstring>
#include <limits>

namespace {

constexpr std::uint64_t kMapFirst = std::uint64_t(1) << 20;  // the smallest mapping: files grow into it
constexpr long kTrimEveryMs = 1000;
constexpr std::size_t kTrimCopies = std::size_t(1) << 16;    // or after this many copies

// The copy in progress on this thread: where to jump back to, and the mapping it reads.
struct CopyGuard {
  sigjmp_buf back;
  const char* first = nullptr;
  const char* end = nullptr;
  volatile bool active = false;
};
thread_local CopyGuard copy_guard;

struct sigaction previous_bus{};

void on_bus(int sig, siginfo_t* info, void* context) {
  CopyGuard& g = copy_guard;
  const char* at = static_cast<const char*>(info->si_addr);
  if (g.active && at >= g.first && at < g.end) {
    g.active = false;
    siglongjmp(g.back, 1);  // the handler runs with SA_NODEFER: no signal mask to restore
  }
  if (previous_bus.sa_flags & SA_SIGINFO) {
    if (previous_bus.sa_sigaction) previous_bus.sa_sigaction(sig, info, context);
    return;
  }
  if (previous_bus.sa_handler != SIG_DFL && previous_bus.sa_handler != SIG_IGN) {
    previous_bus.sa_handler(sig);
    return;
  }
  // Not ours and nobody else's: the default action, as without this handler.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGBUS, &dfl, nullptr);
  ::raise(SIGBUS);
}

// Installs the guard's handler once; true while it is the process's SIGBUS handler (checked whenever
// a mapping is made: under a handler set later by someone else nothing is read through a mapping).
bool guard_installed() {
  static const bool installed = [] {
    struct sigaction mine{};
    mine.sa_sigaction = on_bus;
    mine.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&mine.sa_mask);
    return ::sigaction(SIGBUS, &mine, &previous_bus) == 0;
  }();
  if (!installed) return false;
  struct sigaction now{};
  return ::sigaction(SIGBUS, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == on_bus;
}

// Copies n bytes of the mapping from offset (with n 0, touches the byte at offset): false when a
// page of them is past the file's end.
bool guarded_copy(const xbase_map& m, std::uint64_t offset, std::size_t n, void* out) {
  CopyGuard& g = copy_guard;
  g.first = m.at;
  g.end = m.at + m.length;
  if (sigsetjmp(g.back, 0) != 0) return false;
  g.active = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (n > 0) {
    std::memcpy(out, m.at + offset, n);
  } else {
    const char touched = *static_cast<const volatile char*>(m.at + offset);
    (void)touched;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g.active = false;
  return true;
}

// A mapping that reaches past `end` (a power of two from 1 MiB: a growing file is remapped seldom).
bool map_to(xbase_map& m, int fd, std::uint64_t end) {
  std::uint64_t length = kMapFirst;
  while (length < end) {
    if (length > (std::uint64_t(1) << 46)) return false;
    length *= 2;
  }
  xbase_map_drop(m);
  if (!guard_installed()) return false;
  void* at = ::mmap(nullptr, std::size_t(length), PROT_READ, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) return false;
  m.at = static_cast<const char*>(at);
  m.length = std::size_t(length);
  return true;
}

long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

bool xbase_map_cover(xbase_map& m, int fd, std::uint64_t end) {
  if (m.refused || fd < 0) return false;
  if (end <= m.length) return true;
  if (map_to(m, fd, end)) return true;
  m.refused = true;  // a file that cannot be mapped is read as before
  return false;
}

bool xbase_map_copy(xbase_map& m, int fd, std::uint64_t offset, std::size_t n, void* out) {
  if (!xbase_map_cover(m, fd, offset + n)) return false;
  ++m.copies;
  return guarded_copy(m, offset, n, out);
}

namespace {

// The page after the one holding the last of n bytes from offset: it exists only where the file
// goes on past that page.
std::uint64_t page_after(std::uint64_t offset, std::size_t n) {
  static const std::uint64_t page = std::uint64_t(::sysconf(_SC_PAGESIZE));
  return (offset + n + page - 1) / page * page;
}

}  // namespace

bool xbase_map_copy_held(xbase_map& m, int fd, std::uint64_t offset, std::size_t n, void* out) {
  const std::uint64_t next_page = page_after(offset, n);
  if (next_page >= m.short_from || !xbase_map_cover(m, fd, next_page + 1)) return false;
  if (!guarded_copy(m, next_page, 0, nullptr)) {
    m.short_from = next_page;
    return false;
  }
  return xbase_map_copy(m, fd, offset, n, out);
}

void xbase_map_prefetch(const xbase_map& m, std::uint64_t offset, std::size_t n) {
  if (!m.at || offset >= m.length) return;
  constexpr std::uint64_t kLine = 64;
  const std::uint64_t end = std::min<std::uint64_t>(offset + n, m.length);
  for (std::uint64_t at = offset / kLine * kLine; at < end; at += kLine) __builtin_prefetch(m.at + at);
}

void xbase_map_prefetch_held(const xbase_map& m, std::uint64_t offset, std::size_t n) {
  xbase_map_prefetch(m, offset, n);
  xbase_map_prefetch(m, page_after(offset, n), 1);
}

void xbase_map_trim(xbase_map& m) {
  if (!m.at) return;
  const long now = now_ms();
  if (now - m.trimmed_ms < kTrimEveryMs && m.copies < kTrimCopies) return;
  m.short_from = std::numeric_limits<std::uint64_t>::max();  // the file may have grown since
  if (m.copies > 0) ::madvise(const_cast<char*>(m.at), m.length, MADV_DONTNEED);
  m.copies = 0;
  m.trimmed_ms = now;
}

void xbase_map_drop(xbase_map& m) {
  if (m.at) ::munmap(const_cast<char*>(m.at), m.length);
  m.at = nullptr;
  m.length = 0;
  m.copies = 0;
  m.short_from = std::numeric_limits<std::uint64_t>::max();
}
