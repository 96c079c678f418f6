// Batched reads of records that lie apart in the data file (the rows of an index walk): one
// io_uring submission reads them all, where one pread each would cost a system call a row. Only for
// a file that cannot be mapped (records are copied from the mapping otherwise, xbase_map.cc); where
// io_uring cannot be set up either (an old kernel, a sandbox that refuses it) nothing is read ahead.
#include "platform/xbase/dbf_batch_read.h"

#include <liburing.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/xbase/xbase_data.h"

namespace {

constexpr unsigned kBatchMax = 64;
bool batch_ring_forked = false;

class BatchRing {
 public:
  BatchRing() {
    // A child after fork sets up a ring of its own: the parent's stays the parent's.
    ::pthread_atfork(nullptr, nullptr, [] { batch_ring_forked = true; });
  }
  ~BatchRing() {
    if (ready_) io_uring_queue_exit(&ring_);
  }
  // The process's ring, set up at its first use. Null when io_uring is not to be had.
  io_uring* get() {
    if (!tried_ || batch_ring_forked) {
      ready_ = io_uring_queue_init(kBatchMax, &ring_, 0) == 0;
      tried_ = true;
      batch_ring_forked = false;
    }
    return ready_ ? &ring_ : nullptr;
  }

 private:
  io_uring ring_{};
  bool ready_ = false;
  bool tried_ = false;
};

BatchRing batch_ring;

bool in_pending(const XbaseData& d, std::uint64_t off, std::size_t len) {
  return !d.pending.empty() && off < d.pending_offset + d.pending.size() && off + len > d.pending_offset;
}

bool in_window(const XbaseData& d, std::uint64_t off, std::size_t len) {
  return !d.cache.empty() && off >= d.cache_offset && off + len <= d.cache_offset + d.cache.size();
}

}  // namespace

bool dbf_batch_holds(XbaseData& d, long record, char* out) {
  const std::size_t n = d.batch_records.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = (d.batch_next + k) % n;
    if (d.batch_records[i] != record) continue;
    if (out) {
      d.batch_next = i + 1;
      if (d.batch_bytes.empty()) return false;  // only asked for ahead: the mapping has its bytes
      std::memcpy(out, d.batch_bytes.data() + i * d.header.record_length, d.header.record_length);
    }
    return true;
  }
  return false;
}

void dbf_batch_update(XbaseData& d, long record, const char* bytes) {
  if (d.batch_bytes.empty()) return;
  for (std::size_t i = 0; i < d.batch_records.size(); ++i)
    if (d.batch_records[i] == record)
      std::memcpy(d.batch_bytes.data() + i * d.header.record_length, bytes, d.header.record_length);
}

void dbf_read_ahead(XbaseData& d, const std::uint32_t* records, std::size_t n, dbf_extra_read* extra,
                    std::size_t extras) {
  if (n < 2 || xbase_latched()) return;
  const std::size_t len = d.header.record_length;
  // Records read through the file's mapping cost no read each: nothing to batch, only their bytes
  // asked for together. They count as held for the walk (it asks again past the last of them).
  if (xbase_map_cover(d.map, d.fd, dbf_record_offset(d, d.count + 1))) {
    d.batch_records.clear();
    d.batch_next = 0;
    d.batch_bytes.clear();
    for (std::size_t i = 0; i < n && d.batch_records.size() < kBatchMax; ++i) {
      if (records[i] < 1 || long(records[i]) > d.count) continue;
      xbase_map_prefetch(d.map, dbf_record_offset(d, records[i]), len);
      d.batch_records.push_back(long(records[i]));
    }
    return;
  }
  io_uring* ring = batch_ring.get();
  if (!ring) return;
  d.batch_records.clear();
  d.batch_next = 0;
  for (std::size_t i = 0; i < n && d.batch_records.size() < kBatchMax; ++i) {
    const long r = long(records[i]);
    const std::uint64_t off = dbf_record_offset(d, r);
    if (r < 1 || r > d.count || in_pending(d, off, len) || in_window(d, off, len)) continue;
    if (std::find(d.batch_records.begin(), d.batch_records.end(), r) != d.batch_records.end()) continue;
    d.batch_records.push_back(r);
  }
  d.batch_bytes.resize(d.batch_records.size() * len);
  unsigned queued = 0;
  // The further reads go first, so that a submission cut short never leaves them behind; their
  // tags follow every record's index.
  const std::size_t extra_tag = kBatchMax;
  for (std::size_t k = 0; k < extras && !d.batch_records.empty(); ++k) {
    io_uring_sqe* sqe = io_uring_get_sqe(ring);
    if (!sqe) break;
    io_uring_prep_read(sqe, extra[k].fd, extra[k].buffer, unsigned(extra[k].length), extra[k].offset);
    io_uring_sqe_set_data64(sqe, extra_tag + k);
    ++queued;
  }
  const unsigned first_record = queued;
  for (std::size_t i = 0; i < d.batch_records.size(); ++i) {
    io_uring_sqe* sqe = io_uring_get_sqe(ring);
    if (!sqe) break;
    io_uring_prep_read(sqe, d.fd, d.batch_bytes.data() + i * len, unsigned(len),
                       dbf_record_offset(d, d.batch_records[i]));
    io_uring_sqe_set_data64(sqe, i);
    ++queued;
  }
  d.batch_records.resize(queued - first_record);
  int submitted = queued == 0 ? 0 : io_uring_submit(ring);
  if (submitted < 0) submitted = 0;
  // Every submitted read is waited for (its buffer is ours); a read that failed or came short
  // leaves its record to a read of its own.
  for (int done = 0; done < submitted;) {
    io_uring_cqe* cqe = nullptr;
    int rc = io_uring_wait_cqe(ring, &cqe);
    if (rc == -EINTR) continue;
    if (rc != 0) break;
    const std::size_t i = std::size_t(io_uring_cqe_get_data64(cqe));
    if (i >= extra_tag && i - extra_tag < extras)
      extra[i - extra_tag].done = cqe->res >= 0 && std::size_t(cqe->res) == extra[i - extra_tag].length;
    else if ((cqe->res < 0 || std::size_t(cqe->res) != len) && i < d.batch_records.size()) d.batch_records[i] = 0;
    io_uring_cqe_seen(ring, cqe);
    ++done;
  }
  const std::size_t records_submitted = std::size_t(std::max(submitted - int(first_record), 0));
  if (records_submitted < d.batch_records.size())
    std::fill(d.batch_records.begin() + long(records_submitted), d.batch_records.end(), 0);
}
