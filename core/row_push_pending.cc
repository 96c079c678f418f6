// No-op row push until the push of "log " rows to "register " statements is built: statements
// are not linked and no rows are pushed.
#include "core/row_push.h"

int link_statement(const prepare_request&, HSPREP*) { return 0; }
void push_logged_rows(HSPREP*, int32_t) {}
void link_filters_changed(HSPREP*) {}
