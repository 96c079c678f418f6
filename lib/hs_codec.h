// Request and reply bodies of the historian protocol, per function code: one request record with an
// encoder (the client side) and a bounded decoder (the historian side), and decoders of every reply
// form. Numbers are little-endian, texts NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/hs_envelope.h"
#include "platform/kernel/mbx_msg.h"

// The leading fields of a request. Which ones a code uses:
//   1 OPEN        text[0..4]: user, password, alias, client task, session
//   2 CLOS, 9 CLST handle, text[0] (traced only; CLST hands it to the handler)
//   3 COMM, 4 ROLL handle
//   5 DESC, 7 UNIQ handle, text[0] table      6 DSQL handle, text[0] statement
//   10 PREP       handle, value (client value), text[0] statement, text[1] (unused), rest: descriptors
//   11 EXEC       handle, count (rows), rest: rows
//   12 FTCH       handle, count (maximum rows)
//   13 NXID, 14 RDID handle, text[0] table reference, text[1] key reference (blanks kept)
//   15 SUID       as 13, then value (start) and count (increment)
//   19 MAXR       handle, text[0] table (upper-cased by the decoder), value (maximum records)
//   20 SCHM       handle, text[0] schema (at most 31 kept), text[1] table (at most 33 kept)
//   21 OPER       text[0] alias, text[1] table (sent as "alias.table"), rest: event fields
//   22 FLTR       handle, rest: filter descriptor, column names and rows
//   8, 16, 17, 18 no body
struct hs_request {
  int code = 0;
  uint32_t handle = 0;
  uint32_t value = 0;
  uint16_t count = 0;
  std::string text[5];
  std::vector<uint8_t> rest;  // encode: appended after the fields; decode: left empty (see rest_offset)
};

// The body of a request. OPER sends text[0] '.' text[1] as one text (text[1] empty: the alias alone).
std::vector<uint8_t> hs_request_encode(const hs_request& request);

// Reads the leading fields of a body for the code; leading blanks of texts are skipped where the
// protocol says so. *rest_offset is where the rest of the body begins. Returns false, leaving the
// record unspecified, when the body ends before the fields do or a text has no NUL inside it.
bool hs_request_decode(int code, const uint8_t* body, size_t length, hs_request* request, size_t* rest_offset);
// Wipes the request's texts where they lie and empties them: an OPEN's password goes once the
// login it was sent for is made.
void hs_request_wipe_texts(hs_request* request);

// Whether a code carries a session handle, a statement handle, or none.
enum class hs_handle_kind { none, session, statement };
hs_handle_kind hs_request_handle_kind(int code);
// Whether the dispatcher serves the code at all (1..22 less 8, 16, 17, 18).
bool hs_code_served(int code);

// ---- Replies ----

// A reply as a client sees it: header status and id, the reply head, and where the data starts.
struct hs_reply {
  int16_t status = 0;
  uint32_t id = 0;
  uint16_t sender = 0;
  reply_head head;
  std::vector<uint8_t> body;  // the whole body
  size_t data = 0;            // offset of the data after the head
};

// Fills the reply from a received header and body; false when the reply head is malformed.
bool hs_reply_decode(const mbx_msg& header, const uint8_t* body, size_t length, hs_reply* reply);

// OPEN: u32 session handle, u16 server kind. PREP: u32 statement handle, u16 statement kind.
bool hs_decode_handle_reply(const hs_reply& reply, uint32_t* handle, uint16_t* kind);
// NXID, RDID: u32 value.
bool hs_decode_value_reply(const hs_reply& reply, uint32_t* value);

// EXEC: row records {u16 row, u16 status, i32 error} up to the all-zero end record; *after is the
// offset behind the end record (where a procedure call's output sections begin).
struct hs_row_status {
  uint16_t row = 0;
  uint16_t status = 0;
  int32_t error = 0;
};
bool hs_decode_exec_reply(const hs_reply& reply, std::vector<hs_row_status>* records, size_t* after);
// FTCH: u16 rows, then the rows (their form depends on the result descriptor); *rows_offset is where
// the rows begin.
bool hs_decode_fetch_reply(const hs_reply& reply, uint16_t* rows, size_t* rows_offset);

// Pushed rows of a "register " statement (status HS_REGST; no reply head): u32 client value, u32
// statement handle, u16 row count, then the rows.
struct hs_pushed_rows {
  uint32_t client_value = 0;
  uint32_t handle = 0;
  uint16_t rows = 0;
  size_t rows_offset = 0;
};
bool hs_decode_pushed_rows(const uint8_t* body, size_t length, hs_pushed_rows* pushed);

// ---- Descriptors and rows as a client sees them ----

// One column of a descriptor: value type (0 digital, 1 analog, 2 float, 3 message, 4 long analog),
// width in bytes (text: with its NUL), SQL class and length, and the name of a reply descriptor.
// direction is a request's: 1 output, 2 input, 3 input and output, 0 as the historian describes
// the parameter (a procedure's OUT parameters that the database cannot describe need 1 or 3).
struct hs_column {
  uint16_t type = 0;
  uint16_t width = 0;
  uint16_t sql_class = 0;
  uint16_t sql_len = 0;
  std::string name;
  uint16_t direction = 0;
};

// A reply descriptor (DESC, DSQL, UNIQ) at body[*at]: u16 count, then per column type, width,
// class, SQL length and name. *at moves past it; false when the body ends early.
bool hs_decode_columns(const std::vector<uint8_t>& body, size_t* at, std::vector<hs_column>* columns);
// A request descriptor (PREP, FLTR): row capacity, then (capacity not 0) the count and per column
// type, width, attributes (the SQL class in bits 0-7, the direction in bits 8-11) and SQL length.
void hs_encode_request_descriptor(std::vector<uint8_t>& out, uint16_t capacity, const std::vector<hs_column>& columns);

// One value of a row: absent for NULL, else the value as text (numbers in decimal).
struct hs_value {
  bool null = true;
  std::string text;
};
// One row at body[*at] laid out by the columns: a flag byte per column, then the values of the
// flagged ones. *at moves past it; false when the row is malformed or the body ends early.
bool hs_decode_row(const std::vector<uint8_t>& body, size_t* at, const std::vector<hs_column>& columns,
                   std::vector<hs_value>* row);
// Appends one row of values (numbers read from their text). False, with nothing appended and *why
// (when given) naming the parameter (from 1) and the reason, when the counts differ, a number does
// not read or fit its width, or a text is longer than its width holds (the width less its NUL):
// nothing is ever sent cut.
bool hs_encode_row(std::vector<uint8_t>& out, const std::vector<hs_column>& columns, const std::vector<hs_value>& row,
                   std::string* why = nullptr);
