// Packet framing over a blocking socket and the fixed-layout tokens of a reply.
#include "tools/tds_server/tds_wire.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Loops until all n bytes arrive, because recv may return fewer. EINTR retries, while an error or
// 0 (peer closed) fails.
bool read_full(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool write_full(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

}  // namespace

// The 8-byte header holds the type, the status and a big-endian total length that includes the
// header, so 0x0200 means 504 body bytes. Bodies are appended to msg.body, so successive calls
// build one message. Returns -1 on failure or a length below 8, 1 for the last packet and 0 when
// more packets follow.
int tds_read_packet(tds_link& link, tds_inbound& msg) {
  uint8_t head[8];
  if (!read_full(link.fd, head, sizeof head)) return -1;
  size_t length = (size_t(head[2]) << 8) | head[3];
  if (length < 8) return -1;
  ++link.packets;
  msg.type = head[0];
  size_t at = msg.body.size();
  msg.body.resize(at + length - 8);
  if (!read_full(link.fd, msg.body.data() + at, length - 8)) return -1;
  // The last packet of a message has bit 0 of its status set; an attention is always whole.
  return (head[1] & 0x01) || head[0] == TDS_PKT_ATTENTION ? 1 : 0;
}

bool tds_readable(const tds_link& link, int timeout_ms) {
  pollfd p{link.fd, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms);
  // Hangup and error count as readable so that the caller's next read sees the failure.
  return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

bool tds_send_reply(tds_link& link, const std::vector<uint8_t>& stream) {
  // Each packet carries at most packet_size minus the 8-byte header, with 64 as the floor:
  // packet_size 512 and a 1000-byte stream give 504 and 496. The do-while still sends one empty
  // last packet for an empty stream.
  size_t room = std::max<size_t>(link.packet_size, 64) - 8;
  size_t at = 0;
  std::vector<uint8_t> packet;
  do {
    size_t n = std::min(room, stream.size() - at);
    bool last = at + n == stream.size();
    packet.assign(8, 0);
    packet[0] = TDS_PKT_REPLY;
    packet[1] = last ? 0x01 : 0x00;
    packet[2] = uint8_t((n + 8) >> 8);
    packet[3] = uint8_t(n + 8);
    packet.insert(packet.end(), stream.begin() + long(at), stream.begin() + long(at + n));
    if (!write_full(link.fd, packet.data(), packet.size())) return false;
    at += n;
  } while (at < stream.size());
  return true;
}

void tds_out::b_text(std::string_view s) {
  // Text is cut to 255 bytes so its length fits the one prefix byte.
  size_t n = std::min<size_t>(s.size(), 255);
  u8(uint8_t(n));
  bytes(s.data(), n);
}

void tds_out::patch_u16_length(size_t at) {
  // Stores, little-endian, the count of bytes written after the 2-byte field.
  size_t n = buf.size() - at - 2;
  buf[at] = uint8_t(n);
  buf[at + 1] = uint8_t(n >> 8);
}

void tds_out::patch_u32_length(size_t at) {
  size_t n = buf.size() - at - 4;
  for (int i = 0; i < 4; ++i) buf[at + size_t(i)] = uint8_t(n >> (8 * i));
}

void tds_put_done(tds_out& out, uint8_t token, uint16_t status, int32_t count) {
  // The offset is kept so that tds_finish_reply can clear the MORE bit of the last DONE.
  out.last_done = out.buf.size();
  out.u8(token);
  out.u16(status);
  out.u16(0);  // transaction state
  out.u32(uint32_t(count));
}

void tds_finish_reply(tds_out& out) {
  // A reply with no DONE gets a final one with count 0.
  if (out.last_done == SIZE_MAX) {
    tds_put_done(out, TDS_TOK_DONE, TDS_DONE_FINAL, 0);
    return;
  }
  // Offset 1 is the first status byte after the token.
  out.buf[out.last_done + 1] &= uint8_t(~TDS_DONE_MORE);
}

void tds_put_envchange(tds_out& out, uint8_t type, std::string_view now, std::string_view before) {
  out.u8(TDS_TOK_ENVCHANGE);
  size_t at = out.buf.size();
  out.u16(0);
  out.u8(type);
  out.b_text(now);
  out.b_text(before);
  out.patch_u16_length(at);
}

void tds_put_eed(tds_out& out, int32_t number, uint8_t state, uint8_t severity, std::string_view text,
                 std::string_view server, std::string_view proc, uint16_t line) {
  out.u8(TDS_TOK_EED);
  size_t at = out.buf.size();
  out.u16(0);
  out.u32(uint32_t(number));
  out.u8(state);
  out.u8(severity);
  out.b_text(severity > 10 ? "ZZZZZ" : "00000");  // SQL state
  out.u8(0);                                      // no extended information follows
  out.u16(0);                                     // transaction state
  // The message is cut to 4000 bytes and takes a 2-byte length, unlike the names with their 1-byte
  // prefixes.
  std::string_view t = text.substr(0, 4000);
  out.u16(uint16_t(t.size()));
  out.bytes(t);
  out.b_text(server);
  out.b_text(proc);
  out.u16(line);
  out.patch_u16_length(at);
}

void tds_put_return_status(tds_out& out, int32_t status) {
  out.u8(TDS_TOK_RETURNSTATUS);
  out.u32(uint32_t(status));
}
