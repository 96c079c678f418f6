// Values between SQLite and the wire: the column formats of a result, the data of a row, the
// parameters of an RPC, and the datetime form (days since 1900 and 300ths of a second).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol/wire_bytes.h"
#include "tools/tds_server/tds_wire.h"

// Server datatypes on the wire.
enum : uint8_t {
  TDS_T_IMAGE = 0x22,
  TDS_T_TEXT = 0x23,
  TDS_T_VARBINARY = 0x25,
  TDS_T_INTN = 0x26,
  TDS_T_VARCHAR = 0x27,
  TDS_T_BINARY = 0x2d,
  TDS_T_CHAR = 0x2f,
  TDS_T_INT1 = 0x30,
  TDS_T_BIT = 0x32,
  TDS_T_INT2 = 0x34,
  TDS_T_INT4 = 0x38,
  TDS_T_DATETIME4 = 0x3a,
  TDS_T_REAL = 0x3b,
  TDS_T_MONEY = 0x3c,
  TDS_T_DATETIME = 0x3d,
  TDS_T_FLT8 = 0x3e,
  TDS_T_NUMERIC = 0x6c,
  TDS_T_DECIMAL = 0x6a,
  TDS_T_FLTN = 0x6d,
  TDS_T_MONEYN = 0x6e,
  TDS_T_DATETIMN = 0x6f,
  TDS_T_MONEY4 = 0x7a,
  TDS_T_INT8 = 0xbf,
  TDS_T_LONGCHAR = 0xaf,
  TDS_T_LONGBINARY = 0xe1,
};

struct tds_value {
  enum kind_t { NUL, INT, REAL, TEXT, BLOB } kind = NUL;
  int64_t i = 0;
  double d = 0;
  std::string s;  // text or bytes

  static tds_value of_int(int64_t v) { return {INT, v, 0, {}}; }
  static tds_value of_real(double v) { return {REAL, 0, v, {}}; }
  static tds_value of_text(std::string v) { return {TEXT, 0, 0, std::move(v)}; }
};

// The value of column c of a stepped statement.
tds_value tds_column_value(sqlite3_stmt* st, int c);
void tds_bind_value(sqlite3_stmt* st, int index, const tds_value& v);
// The value as text, as a number (false when it is no number), or as an integer.
std::string tds_value_text(const tds_value& v);
bool tds_value_number(const tds_value& v, double& out);

struct tds_column {
  std::string name;
  uint8_t type = TDS_T_VARCHAR;
  uint32_t length = 255;  // the maximum for variable types, the size for fixed ones
  int32_t usertype = 2;
  bool nullable = true;
};

// The wire form of a column from its declared type, or (none declared) from its first value.
tds_column tds_column_for(std::string_view declared, const tds_value& first, std::string name);
// The form of a declared parameter or column type word ("varchar(32)", "int", "datetime").
tds_column tds_column_of_type(std::string_view declared);

// ROWFMT (or PARAMFMT) of the columns; ROW (or PARAMS) data of one row.
void tds_put_format(tds_out& out, uint8_t token, const std::vector<tds_column>& cols, bool output_params);
void tds_put_data(tds_out& out, const tds_column& col, const tds_value& v);

// A parameter's format as PARAMFMT or PARAMFMT2 announced it.
struct tds_param_format {
  std::string name;
  uint32_t status = 0;
  uint8_t type = 0;
  uint32_t length = 0;
  uint8_t precision = 0, scale = 0;
};

// Reads the format entries of a PARAMFMT (wide: PARAMFMT2) token body.
bool tds_read_param_formats(le_reader& r, bool wide, std::vector<tds_param_format>& out);
// Reads one value of a PARAMS or ROW token in the given format.
bool tds_read_data(le_reader& r, const tds_param_format& f, tds_value& out);

// Datetime texts: parsed from the forms clients write, kept in SQLite as "YYYY-MM-DD HH:MM:SS.mmm".
struct tds_datetime {
  int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, ms = 0;
};
bool tds_date_parse(std::string_view text, tds_datetime& out);
std::string tds_date_text(const tds_datetime& d);
// Days since 1900-01-01 and 300ths of a second since midnight, and back.
void tds_date_to_wire(const tds_datetime& d, int32_t& days, uint32_t& ticks);
tds_datetime tds_date_from_wire(int32_t days, uint32_t ticks);
