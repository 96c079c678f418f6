// OCI_ARCV's descriptor entry: its back-end fields, the Oracle external type of each value type,
// and the defines and binds that tie the entries to their buffers at prepare time.
#pragma once

#include <cstdint>

#include "backends/oracle/oci_backend.h"

inline constexpr int OCI_DATE_BYTES = 7;

// The entry's Oracle type: 96 for an Oracle CHAR column (blank-padded), else 0.
inline int32_t& oci_var_oracle_type(svda_var& v) { return v.word[0]; }
inline int32_t oci_var_oracle_type(const svda_var& v) { return v.word[0]; }
// Offset of the values inside a call parameter's bind block (0: the values stay in the data buffer).
inline int32_t& oci_var_value_offset(svda_var& v) { return v.word[1]; }
// The third buffer: 7-byte DATE values of a date entry, or a call parameter's bind block.
inline uint8_t*& oci_var_third(svda_var& v) { return v.conv; }

inline bool oci_is_date(const svda_var& v) { return (v.sql_class & 0xff) == SVDA_CLASS_DATE; }

// Bind block of a call parameter: u32 current array size, then one u16 actual length per row.
inline uint32_t* oci_block_size(svda_var& v) { return reinterpret_cast<uint32_t*>(v.conv); }
inline uint16_t* oci_block_lengths(svda_var& v) { return reinterpret_cast<uint16_t*>(v.conv + 4); }
// Where row r of a date entry's 7-byte values lies (in the date buffer, or in the bind block).
uint8_t* oci_date_at(svda_var& v, int32_t row);

// The external type and length an entry is defined or bound with; false for a value type without
// Oracle form. A date entry gets its zeroed date buffer here (rows values).
struct oci_external {
  int type;
  int length;
};
bool oci_external_of(svda_var& v, int32_t rows, bool binding, oci_external* out);

// Every result column onto its buffers (odefin), every parameter (obndrn, or obndra by name for a
// call); 0, or -1 reported with the statement text. A null descriptor binds nothing.
int sv_define_outputs(oracle_cursor* cursor, SVDA* results, const char* text);
int sv_bind_inputs(oracle_cursor* cursor, SVDA* d, const char* text);
int sv_bind_var(oracle_cursor* cursor, svda_var& v, int position, int type, int length, int32_t rows);
