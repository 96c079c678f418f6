// The Oracle error table: the protocol status of an Oracle error number as an OCI call returns
// it (either sign), and of the back-end's own codes.
#pragma once

#include <cstdint>

// The back-end's own codes besides Oracle's numbers.
inline constexpr int16_t OCI_BAD_DATE = -3;           // a date value that cannot be converted (ERR_INVDATE)
inline constexpr int16_t OCI_NO_ORACLE_TYPE = 101;    // a value type without Oracle form (ERR_VQDATATYPE)
inline constexpr int16_t OCI_UNSUPPORTED_TYPE = 102;  // an unsupported type (ERR_HSUNSUPPTYPE)
// Out of memory, kept apart from Oracle's number 1 (a unique constraint), which -1 would be.
inline constexpr int16_t OCI_OUT_OF_MEMORY = -30001;
// A text that does not fit its buffer (a login text, a rewritten statement): refused, not cut.
inline constexpr int16_t OCI_TOO_LONG = -30002;
// An operation called without a required argument (no cursor, a fetch of fewer than one row).
inline constexpr int16_t OCI_BAD_ARGUMENT = -30003;
// A parameter text longer than the SQL length it is sent with (a CHAR value is padded to it):
// its row is refused, never stored cut.
inline constexpr int16_t OCI_VALUE_TOO_LONG = -30004;
// A table name that is no identifier (Oracle's "invalid table name"): refused before any SQL.
inline constexpr int16_t OCI_BAD_NAME = 903;

// Oracle numbers the back-end acts on.
inline constexpr int32_t ORA_UNIQUE = 1;
inline constexpr int32_t ORA_NO_DATA = 1403;
inline constexpr int32_t ORA_NULL_VALUE = 1405;
inline constexpr int32_t ORA_TRUNCATED = 1406;
inline constexpr int32_t ORA_NOT_IN_SELECT_LIST = 1007;
inline constexpr int32_t ORA_WOULD_BLOCK = -3123;
inline constexpr int32_t ORA_NOT_CONNECTED = -3114;
inline constexpr int32_t ORA_NO_MEMORY = 1019;  // memory refused to the client library

// The status 0 to 28 for the code; 0 for 0, 17 (HSDBERROR) for a number the table does not list.
int oci_status_for(int32_t code);
