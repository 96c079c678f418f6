/* DB-Library that will not start: preloaded into TDS_ARCV by a test, its dbinit answers FAIL, as
   DB-Library's own does when it cannot make its context. */
#include <sybfront.h>
#include <sybdb.h>

RETCODE dbinit(void) { return FAIL; }
