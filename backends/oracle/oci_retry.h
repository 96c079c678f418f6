// The retry loop of the calls that can answer that they would block: tried again after a pause
// of the sleep option until count / (1000 / sleep) reaches the timeout option; a member of a
// session's work notes when it gives up, and the report of its failure tells the core so (the
// alias is then fatal). With the call's login given, a give-up breaks the call and answers its
// outcome.
#pragma once

#include "backends/oracle/oci_backend.h"
#include "backends/oracle/oci_options.h"
#include "backends/oracle/oci_report.h"

// One member per OCI call: each takes the call's arguments and returns its code. Those of a
// session's work note a give-up for the report. Those that take the login break a call they give
// up, so that nothing it sent runs on unanswered.
namespace oci_call_retry {
int oclose(cda_def* cda);
int ocom(lda_def* lda);
int orol(lda_def* lda);
int odescr(cda_def* cda, int pos, int32_t* dbsize, int16_t* dbtype, char* cbuf, int32_t* cbufl, int32_t* dsize);
int odessp(lda_def* lda, const char* name, uint16_t* ovrld, uint16_t* pos, uint16_t* level,
           char (*argnam)[OCI_ARG_NAME_SIZE], uint16_t* arnlen, uint16_t* dtype, uint8_t* defsup, uint8_t* mode,
           uint32_t* dtsiz, int16_t* prec, int16_t* scale, uint8_t* radix, uint32_t* spare, uint32_t* arrsiz);
int oexec(lda_def* login, cda_def* cda);
int oexn(lda_def* login, cda_def* cda, int iters, int rowoff);
int ofen(lda_def* login, cda_def* cda, int rows);
int ofetch(lda_def* login, cda_def* cda);
int ologof(lda_def* lda);
int oopen(cda_def* cda, lda_def* lda);
int oparse(lda_def* login, cda_def* cda, const char* text);
}  // namespace oci_call_retry

// The pause between two tries (milliseconds); tests count the pauses through their own.
void oci_set_pause(void (*pause)(int32_t milliseconds));
void oci_pause(int32_t milliseconds);

enum class oci_marks { fatal, none };

// The loop each member runs its call in.
template <class F>
int oci_retry(oci_marks fatal, lda_def* login, F call) {
  const oci_options& o = oci_settings();
  const int32_t per = 1000 / (o.sleep > 0 ? o.sleep : OCI_DEFAULT_SLEEP);
  int32_t count = 0;
  for (;;) {
    int rc = call();
    if (rc == ORA_WOULD_BLOCK) {
      if (count / per < o.timeout) {
        oci_pause(o.sleep);
        ++count;
        continue;
      }
      if (login && obreak(login) == 0) {
        // Given up, what the call sent must not go on unanswered (it would store a row answered
        // failed): the server is asked to cancel it and the call's outcome is its answer; one the
        // cancel stopped in time stays the give-up.
        rc = call();
        if (rc == OCI_USER_CANCEL) rc = ORA_WOULD_BLOCK;
      }
      if (rc == ORA_WOULD_BLOCK || rc == OCI_LOST_CONNECTION) {
        if (fatal == oci_marks::fatal) oci_note_given_up();
        return rc;
      }
    }
    return rc;
  }
}
