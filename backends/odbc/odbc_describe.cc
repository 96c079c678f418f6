// Describes of tables, statement texts, procedure calls and unique indexes.
#include "backends/odbc/odbc_backend.h"

SVDA* sv_describe(SVSESS*, char*) {
  odbc_not_yet("DESCRIBE");
  return nullptr;
}

int sv_describe_sql(SVSESS*, char*, SVDA** params, SVDA** results) {
  if (params) *params = nullptr;
  if (results) *results = nullptr;
  odbc_not_yet("DESCRIBE");
  return -1;
}

SVDA* sv_describe_unique_index(SVSESS*, char*) {
  odbc_not_yet("DESCRIBE");
  return nullptr;
}
