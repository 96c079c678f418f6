// The program's values in their external types (oci.h, OCI_EXT_...) to and from the text form in
// which the layer exchanges values with the server.
#pragma once

#include <cstdint>
#include <string>

// A bound value to its text. 0, or the Oracle number of a value that cannot be sent (an unknown
// type or length, a DATE that is no date); `null` is set for a value Oracle counts as NULL (an empty
// text).
int oci_value_to_text(const void* value, int length, int ftype, std::string& text, bool& null);

// A fetched value (NULL when `null`) into buf of bufl bytes. Sets *indicator (-1 NULL, 0, or the
// length before a truncation) and *rlen (bytes written) when given. Returns the column's code: 0,
// 1405 (NULL without indicator), 1406 (truncated), or the Oracle number of a value that does not
// convert (1722 not a number, 1455 too large for the integer, 932 no such conversion).
int oci_value_from_text(const char* text, int text_length, bool null, void* buf, int bufl, int ftype,
                        int16_t* indicator, uint16_t* rlen);

// The 7-byte DATE to "YYYY-MM-DD HH:MM:SS" and back (false when it is no date).
bool oci_date_to_text(const uint8_t date[7], std::string& text);
bool oci_date_from_text(const char* text, uint8_t date[7]);
