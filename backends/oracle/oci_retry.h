// The retry loop of the calls that can answer that they would block: tried again after a pause
// of the sleep option until count / (1000 / sleep) reaches the timeout option; a member that marks
// the alias fatal does so when it gives up and when the call finds the login not connected.
#pragma once

#include "backends/oracle/oci_backend.h"

enum class oci_marks { fatal, none };

template <class F>
int oci_retry(oci_marks fatal, F call) {
  const oci_options& o = oci_settings();
  const int32_t per = 1000 / (o.sleep > 0 ? o.sleep : OCI_DEFAULT_SLEEP);
  int32_t count = 0;
  for (;;) {
    const int rc = call();
    if (rc == ORA_WOULD_BLOCK) {
      if (count / per >= o.timeout) {
        if (fatal == oci_marks::fatal) sv_mark_alias_fatal();
        return rc;
      }
      oci_pause(o.sleep);
      ++count;
      continue;
    }
    if (rc == ORA_NOT_CONNECTED && fatal == oci_marks::fatal) sv_mark_alias_fatal();
    return rc;
  }
}

