// Request encoders and decoders per function code, and the reply decoders.
#include "lib/hs_codec.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/byte_order.h"
#include "lib/hs_names.h"
#include "platform/os/os.h"

namespace {

void put_text(std::vector<uint8_t>& out, const std::string& s) {
  le_put_bytes(out, s.data(), s.size());
  out.push_back(0);
}

// A trailing text that is only traced: absent at the very end of the body counts as empty.
bool optional_text(le_reader& c, std::string& v) {
  if (c.pos == c.data.size()) {
    v.clear();
    return true;
  }
  return c.text(v, true);
}

std::string skip_leading_blanks(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

}  // namespace

// Each of the five texts is overwritten across its whole capacity, then cleared so later readers
// see it as empty.
void hs_request_wipe_texts(hs_request* r) {
  for (std::string& t : r->text) {
    // The whole buffer: a short text lies inside the string itself, a longer one on the heap.
    os_wipe(t.data(), t.capacity());
    t.clear();
  }
}

// CLST, EXEC, FTCH and FLTR name a statement, while OPEN and OPER name none. Every other served
// code names a session and unserved codes none. For example, 5 (DESC) is served and not listed, so
// it gives session.
hs_handle_kind hs_request_handle_kind(int code) {
  switch (code) {
    case FNC_HS_CLST:
    case FNC_HS_EXEC:
    case FNC_HS_FTCH:
    case FNC_HS_FLTR:
      return hs_handle_kind::statement;
    case FNC_HS_OPEN:
    case FNC_HS_OPER:
      return hs_handle_kind::none;
    default:
      return hs_code_served(code) ? hs_handle_kind::session : hs_handle_kind::none;
  }
}

// Codes 1 to 22 pass except IMMD (8), SHUT (16), ESMP (17) and FSMP (18). For example, 0 and 23
// give false and 12 gives true.
bool hs_code_served(int code) {
  if (code < FNC_HS_OPEN || code > FNC_HS_FLTR) return false;
  return code != FNC_HS_IMMD && code != FNC_HS_SHUT && code != FNC_HS_ESMP && code != FNC_HS_FSMP;
}

std::vector<uint8_t> hs_request_encode(const hs_request& r) {
  std::vector<uint8_t> out;
  switch (r.code) {
    case FNC_HS_OPEN:
      // All five texts in order, each with its NUL: user, password, alias, client task, session.
      for (const std::string& t : r.text) put_text(out, t);
      break;
    case FNC_HS_CLOS:
    case FNC_HS_CLST:
    case FNC_HS_DESC:
    case FNC_HS_DSQL:
    case FNC_HS_UNIQ:
      le_put_u32(out, r.handle);
      put_text(out, r.text[0]);
      break;
    case FNC_HS_COMM:
    case FNC_HS_ROLL:
    case FNC_HS_FLTR:
      le_put_u32(out, r.handle);
      break;
    case FNC_HS_PREP:
      le_put_u32(out, r.handle);
      le_put_u32(out, r.value);
      put_text(out, r.text[0]);
      put_text(out, r.text[1]);
      break;
    case FNC_HS_EXEC:
    case FNC_HS_FTCH:
      le_put_u32(out, r.handle);
      le_put_u16(out, r.count);
      break;
    case FNC_HS_NXID:
    case FNC_HS_RDID:
    case FNC_HS_SUID:
      le_put_u32(out, r.handle);
      put_text(out, r.text[0]);
      put_text(out, r.text[1]);
      // SUID shares the NXID and RDID layout and adds the start value and the increment after the
      // two texts.
      if (r.code == FNC_HS_SUID) {
        le_put_u32(out, r.value);
        le_put_u16(out, r.count);
      }
      break;
    case FNC_HS_MAXR:
      le_put_u32(out, r.handle);
      put_text(out, r.text[0]);
      le_put_u32(out, r.value);
      break;
    case FNC_HS_SCHM:
      le_put_u32(out, r.handle);
      put_text(out, r.text[0]);
      put_text(out, r.text[1]);
      break;
    case FNC_HS_OPER:
      // With the table empty only the alias goes. For example, {"PLANT", ""} sends "PLANT\0" and
      // {"PLANT", "TAGS"} sends "PLANT.TAGS\0".
      put_text(out, r.text[1].empty() ? r.text[0] : r.text[0] + "." + r.text[1]);
      break;
    default:
      break;
  }
  // The rest follows the fields directly, so on the decoding side rest_offset lands on its first
  // byte.
  out.insert(out.end(), r.rest.begin(), r.rest.end());
  return out;
}

// One reader walks the body. Each && chain stops at the first field that is not all there, and
// fields after it keep whatever the record held before.
bool hs_request_decode(int code, const uint8_t* body, size_t length, hs_request* r, size_t* rest_offset) {
  le_reader c(body, length);
  r->code = code;
  bool ok = true;
  switch (code) {
    case FNC_HS_OPEN:
      for (std::string& t : r->text) ok = ok && c.text(t, true);
      break;
    case FNC_HS_CLOS:
    case FNC_HS_CLST:
      // A trailing text that is absent counts as empty here, so a body of just the 4-byte handle
      // decodes.
      ok = c.u32(r->handle) && optional_text(c, r->text[0]);
      break;
    case FNC_HS_COMM:
    case FNC_HS_ROLL:
    case FNC_HS_FLTR:
      ok = c.u32(r->handle);
      break;
    case FNC_HS_DESC:
    case FNC_HS_DSQL:
    case FNC_HS_UNIQ:
      ok = c.u32(r->handle) && c.text(r->text[0], true);
      break;
    case FNC_HS_PREP:
      ok = c.u32(r->handle) && c.u32(r->value) && c.text(r->text[0], true) && c.text(r->text[1], true);
      break;
    case FNC_HS_EXEC:
    case FNC_HS_FTCH:
      ok = c.u32(r->handle) && c.u16(r->count);
      // An EXEC row count above 32767 is refused, while an FTCH maximum may use the full 16-bit
      // range.
      if (ok && code == FNC_HS_EXEC && r->count > 32767) ok = false;
      break;
    case FNC_HS_NXID:
    case FNC_HS_RDID:
    case FNC_HS_SUID:
      // Passing false here keeps the leading blanks of the table and key references, matching the
      // field table in the header.
      ok = c.u32(r->handle) && c.text(r->text[0], false) && c.text(r->text[1], false);
      if (ok && code == FNC_HS_SUID) ok = c.u32(r->value) && c.u16(r->count);
      break;
    case FNC_HS_MAXR:
      ok = c.u32(r->handle) && c.text(r->text[0], true) && c.u32(r->value);
      // Upper-cases byte by byte under the C locale. This runs even after a failed read, but the
      // caller then gets false anyway.
      for (char& ch : r->text[0]) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      break;
    case FNC_HS_SCHM:
      // The table name whole: the handler refuses one past its limit rather than cut it to the
      // name of another table.
      ok = c.u32(r->handle) && c.text(r->text[0], true, 31) && c.text(r->text[1], true);
      break;
    case FNC_HS_OPER: {
      std::string whole;
      // OPER reads one text and splits it at its first dot, so " A. T.X" gives alias "A" and table
      // "T.X". Without a dot, the table is read as a second text.
      ok = c.text(whole, false);
      if (!ok) break;
      size_t dot = whole.find('.');
      if (dot != std::string::npos) {
        r->text[0] = skip_leading_blanks(whole.substr(0, dot));
        r->text[1] = skip_leading_blanks(whole.substr(dot + 1));
      } else {
        r->text[0] = skip_leading_blanks(whole);
        ok = c.text(r->text[1], true);
      }
      break;
    }
    default:
      break;  // unserved codes: the body is not read
  }
  // *rest_offset is written only on success; on failure the caller's variable is left as it was.
  if (!ok) return false;
  *rest_offset = c.pos;
  return true;
}

bool hs_reply_decode(const mbx_msg& header, const uint8_t* body, size_t length, hs_reply* reply) {
  // The status is the header code narrowed to signed 16 bits. The whole body is copied so later
  // decoders can work on the reply alone.
  reply->status = static_cast<int16_t>(header.code);
  reply->id = header.id;
  reply->sender = header.sender;
  reply->body.assign(body, body + length);
  reply->data = reply_head_decode(body, length, &reply->head);
  // Zero means a malformed head, since a well-formed head takes at least 7 bytes (6 fixed plus the
  // NUL).
  return reply->data != 0;
}

bool hs_decode_handle_reply(const hs_reply& reply, uint32_t* handle, uint16_t* kind) {
  // Reads from the data offset: a 4-byte handle, then a 2-byte kind. Returns the reader's ok flag
  // after both reads.
  le_reader r{std::span<const uint8_t>(reply.body).subspan(reply.data)};
  *handle = le_read_u32(r);
  *kind = le_read_u16(r);
  return r.ok;
}

bool hs_decode_value_reply(const hs_reply& reply, uint32_t* value) {
  // Reads one 4-byte value from the data offset and returns the reader's ok flag.
  le_reader r{std::span<const uint8_t>(reply.body).subspan(reply.data)};
  *value = le_read_u32(r);
  return r.ok;
}

bool hs_decode_exec_reply(const hs_reply& reply, std::vector<hs_row_status>* records, size_t* after) {
  // Reads 8-byte records until one whose three fields are all zero. That end record is consumed
  // but not stored. A body ending before it gives false, with records holding those read so far.
  le_reader r{std::span<const uint8_t>(reply.body).subspan(reply.data)};
  records->clear();
  // A reply without data (a statement that could not be prepared again) carries no records.
  if (r.data.empty()) {
    *after = reply.data;
    return true;
  }
  for (;;) {
    hs_row_status s;
    s.row = le_read_u16(r);
    s.status = le_read_u16(r);
    s.error = le_read_i32(r);
    if (!r.ok) return false;
    if (s.row == 0 && s.status == 0 && s.error == 0) break;
    records->push_back(s);
  }
  *after = reply.data + r.pos;
  return true;
}

bool hs_decode_fetch_reply(const hs_reply& reply, uint16_t* rows, size_t* rows_offset) {
  le_reader r{std::span<const uint8_t>(reply.body).subspan(reply.data)};
  *rows = le_read_u16(r);
  *rows_offset = reply.data + r.pos;
  return r.ok;
}

bool hs_decode_pushed_rows(const uint8_t* body, size_t length, hs_pushed_rows* pushed) {
  // Pushed rows carry no reply head, so offsets count from the body start. rows_offset is 10 when
  // all three fields are present.
  le_reader r{std::span<const uint8_t>(body, length)};
  pushed->client_value = le_read_u32(r);
  pushed->handle = le_read_u32(r);
  pushed->rows = le_read_u16(r);
  pushed->rows_offset = r.pos;
  return r.ok;
}

bool hs_decode_columns(const std::vector<uint8_t>& body, size_t* at, std::vector<hs_column>* columns) {
  // *at may equal the size but not exceed it. *at advances only when every column was read.
  if (*at > body.size()) return false;
  le_reader c(body.data(), body.size(), *at);
  uint16_t count = 0;
  if (!c.u16(count)) return false;
  // Cleared only once the count has been read. If a later column fails, the list holds the columns
  // read before it.
  columns->clear();
  for (uint16_t i = 0; i < count; ++i) {
    hs_column col;
    if (!c.u16(col.type) || !c.u16(col.width) || !c.u16(col.sql_class) || !c.u16(col.sql_len) ||
        !c.text(col.name, false))
      return false;
    columns->push_back(std::move(col));
  }
  *at = c.pos;
  return true;
}

void hs_encode_request_descriptor(std::vector<uint8_t>& out, uint16_t capacity, const std::vector<hs_column>& columns) {
  // Capacity 0 writes just these 2 bytes, with no count or columns.
  le_put_u16(out, capacity);
  if (capacity == 0) return;
  le_put_u16(out, static_cast<uint16_t>(columns.size()));
  for (const hs_column& col : columns) {
    le_put_u16(out, col.type);
    le_put_u16(out, col.width);
    // Keeps 8 bits of sql_class and 4 bits of direction. For example, class 0x1C with direction 3
    // gives 0x031C.
    le_put_u16(out, static_cast<uint16_t>((col.sql_class & 0xff) | ((col.direction & 0x0f) << 8)));
    le_put_u16(out, col.sql_len);
  }
}

// The flag bytes come first, one per column, then the values of the flagged columns in column
// order. Numbers come back as decimal text.
bool hs_decode_row(const std::vector<uint8_t>& body, size_t* at, const std::vector<hs_column>& columns,
                   std::vector<hs_value>* row) {
  size_t pos = *at;
  // Written as size minus pos so that adding the column count cannot overflow.
  if (pos > body.size() || body.size() - pos < columns.size()) return false;
  std::vector<uint8_t> flags(body.begin() + static_cast<long>(pos),
                             body.begin() + static_cast<long>(pos + columns.size()));
  pos += columns.size();
  // Every value starts as NULL, so skipped columns need no further step. On failure, row holds the
  // values set so far.
  row->assign(columns.size(), hs_value{});
  for (size_t i = 0; i < columns.size(); ++i) {
    if (flags[i] > 3) return false;
    // Flags 0 and 3 leave the value NULL, flags 1 and 2 mean a value follows, and anything above 3
    // is malformed.
    if (flags[i] == 0 || flags[i] == 3) continue;
    const hs_column& col = columns[i];
    hs_value& v = (*row)[i];
    v.null = false;
    // Type 3 ignores the width. The text runs to the first NUL left in the body, which must exist,
    // and pos moves past that NUL.
    if (col.type == 3) {
      const void* nul = std::memchr(body.data() + pos, 0, body.size() - pos);
      if (!nul) return false;
      size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (body.data() + pos));
      v.text.assign(reinterpret_cast<const char*>(body.data() + pos), len);
      pos += len + 1;
      continue;
    }
    // The width then picks the form. Type 2 with width 8 or 4 is a double or float. Any other 2-
    // or 4-byte value is a signed integer, so type 1 width 4 bytes FF FF FF FF gives "-1". Other
    // widths are malformed.
    if (body.size() - pos < col.width) return false;
    const uint8_t* p = body.data() + pos;
    char text[64];
    if (col.type == 2 && col.width == 8) {
      double d;
      // The double is rebuilt from two little-endian words, low word first. %.15g prints 0.1 as
      // "0.1".
      uint64_t bits = uint64_t(le_get_u32(p)) | (uint64_t(le_get_u32(p + 4)) << 32);
      std::memcpy(&d, &bits, sizeof d);
      std::snprintf(text, sizeof text, "%.15g", d);
    } else if (col.type == 2 && col.width == 4) {
      float f;
      uint32_t bits = le_get_u32(p);
      std::memcpy(&f, &bits, sizeof f);
      std::snprintf(text, sizeof text, "%.7g", double(f));
    } else if (col.width == 2) {
      std::snprintf(text, sizeof text, "%d", int(static_cast<int16_t>(le_get_u16(p))));
    } else if (col.width == 4) {
      std::snprintf(text, sizeof text, "%ld", long(static_cast<int32_t>(le_get_u32(p))));
    } else {
      return false;
    }
    v.text = text;
    pos += col.width;
  }
  *at = pos;
  return true;
}

namespace {

// One value into its column's wire form; false with the reason when it does not go there whole.
bool encode_value(std::vector<uint8_t>& values, const hs_column& col, const std::string& text, std::string* why) {
  // A width of 10 takes up to 9 characters plus the NUL. Width 0 admits only the empty text.
  if (col.type == 3) {
    // A text cut to the width would be stored as if the caller had sent it so.
    const size_t holds = col.width > 0 ? col.width - 1u : 0;
    if (text.size() > holds) {
      *why = "a text of " + std::to_string(text.size()) + " characters does not fit its width of " +
             std::to_string(col.width) + " (" + std::to_string(holds) + " characters and the NUL)";
      return false;
    }
    put_text(values, text);
    return true;
  }
  char* end = nullptr;
  // errno is cleared first so only this conversion's range error counts. The checks below also
  // refuse empty text and trailing characters such as "12x".
  errno = 0;
  if (col.type == 2) {
    const double d = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end || errno) {
      *why = "'" + text + "' is not a number";
      return false;
    }
    if (col.width == 8) {
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      // Low word first, the order hs_decode_row reads back.
      le_put_u32(values, static_cast<uint32_t>(bits));
      le_put_u32(values, static_cast<uint32_t>(bits >> 32));
    } else if (col.width == 4) {
      // Narrowed to float before its bits are taken, so width 4 stores single precision.
      const float f = static_cast<float>(d);
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      le_put_u32(values, bits);
    } else {
      *why = "a float of width " + std::to_string(col.width) + " (4 or 8)";
      return false;
    }
    return true;
  }
  const long n = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end || errno) {
    *why = "'" + text + "' is not a whole number";
    return false;
  }
  // Width 2 holds -32768 to 32767 and width 4 the 32-bit range. For example, "40000" fails at
  // width 2 and passes at width 4.
  if (col.width == 2 && n >= -32768 && n <= 32767) {
    le_put_u16(values, static_cast<uint16_t>(static_cast<int16_t>(n)));
  } else if (col.width == 4 && n >= INT32_MIN && n <= INT32_MAX) {
    le_put_u32(values, static_cast<uint32_t>(static_cast<int32_t>(n)));
  } else {
    *why = text + " does not fit its width of " + std::to_string(col.width) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

bool hs_encode_row(std::vector<uint8_t>& out, const std::vector<hs_column>& columns, const std::vector<hs_value>& row,
                   std::string* why) {
  // Flags and values are built apart and appended only at the end, so out is untouched on every
  // failure.
  std::string reason;
  if (row.size() != columns.size()) {
    if (why) *why = std::to_string(row.size()) + " values for " + std::to_string(columns.size()) + " parameters";
    return false;
  }
  std::vector<uint8_t> flags, values;
  for (size_t i = 0; i < columns.size(); ++i) {
    // Flag 1 marks a value and 0 a NULL, which adds no value bytes. For example, columns {int2,
    // int2} with the second NULL give 01 00 and then the first value's 2 bytes.
    flags.push_back(row[i].null ? 0 : 1);
    if (row[i].null) continue;
    if (!encode_value(values, columns[i], row[i].text, &reason)) {
      // Numbered from 1, for example "parameter 2: 'x' is not a number".
      if (why) *why = "parameter " + std::to_string(i + 1) + ": " + reason;
      return false;
    }
  }
  out.insert(out.end(), flags.begin(), flags.end());
  out.insert(out.end(), values.begin(), values.end());
  return true;
}
