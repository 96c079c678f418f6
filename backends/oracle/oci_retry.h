// The retry loop of the calls that can answer that they would block: tried again after a pause
// of the sleep option until count / (1000 / sleep) reaches the timeout option; a member that marks
// the alias fatal does so when it gives up and when the call finds the login not connected. With
// the call's login given, a give-up breaks the call and answers its outcome.
#pragma once

#include "backends/oracle/oci_backend.h"

enum class oci_marks { fatal, none };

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
        if (fatal == oci_marks::fatal) sv_mark_alias_fatal();
        return rc;
      }
    }
    if (rc == ORA_NOT_CONNECTED && fatal == oci_marks::fatal) sv_mark_alias_fatal();
    return rc;
  }
}
