// Serial numbers kept in the data source's SERIAL table.
#include "backends/odbc/odbc_backend.h"

int sv_set_serialid(SVSESS*, char*, char*, int32_t, int16_t) {
  odbc_not_yet("SERIAL");
  return -1;
}

int sv_read_serialid(SVSESS*, char*, char*, int32_t*) {
  odbc_not_yet("SERIAL");
  return -1;
}

int sv_next_serialid(SVSESS*, char*, char*, int32_t*) {
  odbc_not_yet("SERIAL");
  return -1;
}
