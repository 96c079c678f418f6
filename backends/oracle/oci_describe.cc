// Describes of tables, statements and procedure calls, and the unique-index lookup.
#include "backends/oracle/oci_vars.h"
#include "lib/hs_names.h"

SVDA* sv_describe(SVSESS*, char*) {
  oci_store(OCI_UNSUPPORTED_TYPE);
  return nullptr;
}
int sv_describe_sql(SVSESS*, char*, SVDA** params, SVDA** results) {
  if (params) *params = nullptr;
  if (results) *results = nullptr;
  oci_store(OCI_UNSUPPORTED_TYPE);
  return -1;
}
SVDA* sv_describe_unique_index(SVSESS*, char*) {
  oci_store(OCI_UNSUPPORTED_TYPE);
  return nullptr;
}
int sv_set_serialid(SVSESS*, char*, char*, int32_t, int16_t) {
  oci_store(OCI_UNSUPPORTED_TYPE);
  return -1;
}
int sv_read_serialid(SVSESS*, char*, char*, int32_t* value) {
  *value = 0;
  oci_store(OCI_UNSUPPORTED_TYPE);
  return -1;
}
int sv_next_serialid(SVSESS*, char*, char*, int32_t* value) {
  *value = 0;
  oci_store(OCI_UNSUPPORTED_TYPE);
  return -1;
}
