// The OCI calls that can answer that they would block (a non-blocking login), each wrapped in one
// retry loop: tried again after a pause of the sleep option until the timeout option has passed.
// The calls of a session's work note when they give up, and the report of the failure tells the
// core, which makes the alias fatal and reconnects it.
#include "backends/oracle/oci_retry.h"

#include "platform/os/os.h"

namespace {

void sleep_ms(int32_t milliseconds) {
  if (milliseconds > 0) os_sleep_ms(static_cast<uint32_t>(milliseconds));
}

// How the loop waits between two tries: the system's sleep, or a test's own that counts them.
struct retry_waits {
  void (*pause)(int32_t milliseconds) = sleep_ms;
};
retry_waits waits;

}  // namespace

void oci_set_pause(void (*pause)(int32_t)) { waits.pause = pause ? pause : sleep_ms; }
void oci_pause(int32_t milliseconds) { waits.pause(milliseconds); }

namespace oci_call_retry {

int oclose(cda_def* cda) {
  return oci_retry(oci_marks::fatal, nullptr, [&] { return ::oclose(cda); });
}
int ocom(lda_def* lda) {
  return oci_retry(oci_marks::fatal, lda, [&] { return ::ocom(lda); });
}
int orol(lda_def* lda) {
  return oci_retry(oci_marks::fatal, lda, [&] { return ::orol(lda); });
}
int odescr(cda_def* cda, int pos, int32_t* dbsize, int16_t* dbtype, char* cbuf, int32_t* cbufl, int32_t* dsize) {
  const int32_t name_size = cbufl ? *cbufl : 0;
  return oci_retry(oci_marks::fatal, nullptr, [&] {
    if (cbufl) *cbufl = name_size;
    return ::odescr(cda, pos, dbsize, dbtype, cbuf, cbufl, dsize, nullptr, nullptr, nullptr);
  });
}
int odessp(lda_def* lda, const char* name, uint16_t* ovrld, uint16_t* pos, uint16_t* level,
           char (*argnam)[OCI_ARG_NAME_SIZE], uint16_t* arnlen, uint16_t* dtype, uint8_t* defsup, uint8_t* mode,
           uint32_t* dtsiz, int16_t* prec, int16_t* scale, uint8_t* radix, uint32_t* spare, uint32_t* arrsiz) {
  const uint32_t capacity = *arrsiz;
  return oci_retry(oci_marks::fatal, lda, [&] {
    *arrsiz = capacity;
    return ::odessp(lda, name, static_cast<size_t>(-1), nullptr, 0, nullptr, 0, ovrld, pos, level, argnam, arnlen,
                  dtype, defsup, mode, dtsiz, prec, scale, radix, spare, arrsiz);
  });
}
int oexec(lda_def* login, cda_def* cda) {
  return oci_retry(oci_marks::fatal, login, [&] { return ::oexec(cda); });
}
int oexn(lda_def* login, cda_def* cda, int iters, int rowoff) {
  return oci_retry(oci_marks::fatal, login, [&] { return ::oexn(cda, iters, rowoff); });
}
int ofen(lda_def* login, cda_def* cda, int rows) {
  return oci_retry(oci_marks::fatal, login, [&] { return ::ofen(cda, rows); });
}
int ofetch(lda_def* login, cda_def* cda) {
  return oci_retry(oci_marks::fatal, login, [&] { return ::ofetch(cda); });
}
int ologof(lda_def* lda) {
  return oci_retry(oci_marks::none, nullptr, [&] { return ::ologof(lda); });
}
int oopen(cda_def* cda, lda_def* lda) {
  return oci_retry(oci_marks::none, nullptr, [&] { return ::oopen(cda, lda, nullptr, -1, -1, nullptr, -1); });
}
int oparse(lda_def* login, cda_def* cda, const char* text) {
  return oci_retry(oci_marks::none, login, [&] { return ::oparse(cda, text, -1, 0, 2); });
}

}  // namespace oci_call_retry
