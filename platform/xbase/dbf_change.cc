// The start of a change set of the data file, and the writes inside one.
#include "platform/xbase/dbf_change.h"

int dbf_change_begin(XbaseData& d) {
  if (d.change_open) return 0;
  const std::uint8_t one = 1;
  if (int rc = xbase_write_at(d.settings, d.fd, kDbfOffIncomplete, &one, 1, d.path.c_str()); rc != 0) return rc;
  d.change_open = true;
  d.header.incomplete = 1;
  return 0;
}

int dbf_write_file(XbaseData& d, std::uint64_t offset, const void* bytes, std::size_t n) {
  if (int rc = dbf_change_begin(d); rc != 0) return rc;
  return xbase_write_at(d.settings, d.fd, offset, bytes, n, d.path.c_str());
}
