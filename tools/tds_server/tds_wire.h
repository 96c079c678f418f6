// TDS 5.0 framing and token output: packets of an 8-byte header (type, status, big-endian length)
// joined into messages, and a token stream built in memory and sent as reply packets.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// Packet types of the client side and the reply.
enum : uint8_t {
  TDS_PKT_LANGUAGE = 0x01,
  TDS_PKT_LOGIN = 0x02,
  TDS_PKT_RPC = 0x03,
  TDS_PKT_REPLY = 0x04,
  TDS_PKT_ATTENTION = 0x06,
  TDS_PKT_NORMAL = 0x0f,
};

// Tokens the server reads and writes.
enum : uint8_t {
  TDS_TOK_LANGUAGE = 0x21,
  TDS_TOK_PARAMFMT2 = 0x20,
  TDS_TOK_LOGOUT = 0x71,
  TDS_TOK_RETURNSTATUS = 0x79,
  TDS_TOK_LOGINACK = 0xad,
  TDS_TOK_ROW = 0xd1,
  TDS_TOK_PARAMS = 0xd7,
  TDS_TOK_CAPABILITY = 0xe2,
  TDS_TOK_ENVCHANGE = 0xe3,
  TDS_TOK_EED = 0xe5,
  TDS_TOK_DBRPC = 0xe6,
  TDS_TOK_DBRPC2 = 0xe8,
  TDS_TOK_PARAMFMT = 0xec,
  TDS_TOK_ROWFMT = 0xee,
  TDS_TOK_OPTIONCMD = 0xa6,
  TDS_TOK_DONE = 0xfd,
  TDS_TOK_DONEPROC = 0xfe,
  TDS_TOK_DONEINPROC = 0xff,
};

// DONE status bits.
enum : uint16_t {
  TDS_DONE_FINAL = 0x0000,
  TDS_DONE_MORE = 0x0001,
  TDS_DONE_ERROR = 0x0002,
  TDS_DONE_INXACT = 0x0004,
  TDS_DONE_PROC = 0x0008,
  TDS_DONE_COUNT = 0x0010,
  TDS_DONE_ATTN = 0x0020,
};

// ENVCHANGE types.
enum : uint8_t { TDS_ENV_DATABASE = 1, TDS_ENV_LANGUAGE = 2, TDS_ENV_CHARSET = 3, TDS_ENV_PACKSIZE = 4 };

// One client message: the type of its packets and their bodies joined.
struct tds_inbound {
  uint8_t type = 0;
  std::vector<uint8_t> body;
};

// A connection's socket with the packets read ahead of the one being served (an attention that
// came while a reply was delayed is one of them) and the count of packets read.
struct tds_link {
  int fd = -1;
  uint64_t packets = 0;
  std::deque<tds_inbound> pending;
  size_t packet_size = 512;
};

// Reads one packet into a message being joined; 1 at the last packet of the message, 0 when more
// follow, -1 at end of stream or on a malformed header.
int tds_read_packet(tds_link& link, tds_inbound& msg);
// Whether bytes wait on the socket within timeout_ms.
bool tds_readable(const tds_link& link, int timeout_ms);
// Writes a token stream as reply packets of the link's packet size; false when the peer is gone.
bool tds_send_reply(tds_link& link, const std::vector<uint8_t>& stream);

// A token stream under construction; all numbers little-endian, as the client's login announced.
struct tds_out {
  std::vector<uint8_t> buf;
  size_t last_done = SIZE_MAX;  // offset of the newest DONE-type token, whose MORE bit may be cleared

  void u8(uint8_t v) { buf.push_back(v); }
  void u16(uint16_t v) {
    buf.push_back(uint8_t(v));
    buf.push_back(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) buf.push_back(uint8_t(v >> (8 * i)));
  }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) buf.push_back(uint8_t(v >> (8 * i)));
  }
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    buf.insert(buf.end(), b, b + n);
  }
  void bytes(std::string_view s) { bytes(s.data(), s.size()); }
  // A text behind a one-byte length, cut to 255 bytes.
  void b_text(std::string_view s);
  // Patches a u16 length at offset at to cover everything written after it.
  void patch_u16_length(size_t at);
  void patch_u32_length(size_t at);
};

// Token writers.
void tds_put_done(tds_out& out, uint8_t token, uint16_t status, int32_t count);
// Clears the MORE bit of the newest DONE-type token, making it the last of the reply.
void tds_finish_reply(tds_out& out);
void tds_put_envchange(tds_out& out, uint8_t type, std::string_view now, std::string_view before);
void tds_put_eed(tds_out& out, int32_t number, uint8_t state, uint8_t severity, std::string_view text,
                 std::string_view server, std::string_view proc, uint16_t line);
void tds_put_return_status(tds_out& out, int32_t status);
