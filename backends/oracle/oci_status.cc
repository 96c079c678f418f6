/*
 * Maps a code returned by an OCI call, or one of the back-end's own codes, to the protocol status.
 * The back-end's own codes are matched first by value. Any other code is looked up by its absolute
 * value in a fixed table, and a number the table lacks becomes HSDBERROR.
 */
#include "backends/oracle/oci_status.h"

#include <cstdlib>

#include "lib/hs_names.h"

namespace {

struct error_row {
  int32_t number;
  int status;
};

// Searched in order by the code's absolute value.
constexpr error_row error_table[] = {
    {0, HS_SUCCN},       {1, HSDUPLICATE},     {9, HSDUPLICATE},   {56, HSDBERROR},    {902, HSDBERROR},
    {904, HSNOFIELD},    {913, HSDBERROR},     {923, HSDBERROR},   {928, HSDBERROR},   {942, HSNOTABLE},
    {955, HSTBLEXISTS},  {1007, HSNOFIELD},    {1041, HSTIMEDOUT}, {1403, HSENDOFFETCH}, {1405, HS_SUCCN},
    {1406, HS_SUCCN},    {3113, HSDBERROR},    {3114, HSDBERROR},  {3123, HSDBERROR},
};

}  // namespace

int oci_status_for(int32_t code) {
  switch (code) {
    case OCI_NO_ORACLE_TYPE:
    case OCI_UNSUPPORTED_TYPE:
      return HSUNSUPPTYPE;
    case OCI_BAD_DATE:
    case OCI_TOO_LONG:
    case OCI_BAD_ARGUMENT:
    case OCI_VALUE_TOO_LONG:
      return HSDBERROR;
    case OCI_OUT_OF_MEMORY:
      return HSMEMORY;
    default:
      break;
  }
  // The sign is dropped here, so -3114 and 3114 both find the row for 3114. Only the own codes in
  // the switch above keep their meaning with a sign.
  const int32_t number = std::abs(code);
  for (const error_row& row : error_table)
    if (row.number == number) return row.status;
  return HSDBERROR;
}
