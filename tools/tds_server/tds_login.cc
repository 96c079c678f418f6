// Login record layout: each name is a fixed field followed by its length byte.
#include "tools/tds_server/tds_login.h"

#include <algorithm>
#include <cstdlib>

#include "core/protocol/wire_bytes.h"

namespace {

// A record shorter than this is refused; an optional capability token may follow it.
constexpr size_t kFixedLength = 568;  // up to the capability token

// The length byte is clamped to width, so a bad byte cannot read past the field; the host name is
// bytes 0 to 29 with its length at byte 30.
std::string field(const std::vector<uint8_t>& body, size_t at, size_t width, size_t length_at) {
  size_t n = std::min<size_t>(body[length_at], width);
  return std::string(reinterpret_cast<const char*>(body.data() + at), n);
}

// LOGINACK with status 5 (accepted) or 6 (refused), TDS 5.0.
void put_loginack(tds_out& out, uint8_t status) {
  out.u8(TDS_TOK_LOGINACK);
  size_t at = out.buf.size();
  out.u16(0);
  out.u8(status);
  const uint8_t version[4] = {5, 0, 0, 0};
  out.bytes(version, 4);
  out.b_text("vq_tds_server");
  const uint8_t program[4] = {1, 0, 0, 0};
  out.bytes(program, 4);
  out.patch_u16_length(at);
}

}  // namespace

bool tds_login_decode(const std::vector<uint8_t>& body, tds_login& out) {
  if (body.size() < kFixedLength) return false;
  out.host = field(body, 0, 30, 30);
  out.user = field(body, 31, 30, 61);
  out.password = field(body, 62, 30, 92);
  out.host_process = field(body, 93, 30, 123);
  out.app = field(body, 140, 30, 170);
  out.server = field(body, 171, 30, 201);
  out.tds_major = body[458];
  out.library = field(body, 462, 10, 472);
  out.language = field(body, 480, 30, 510);
  out.charset = field(body, 525, 30, 555);
  // The packet size arrives as decimal text; an empty field gives 0, and strtoul stops at the
  // first non-digit.
  std::string size = field(body, 557, 6, 563);
  out.packet_size = size.empty() ? 0 : size_t(std::strtoul(size.c_str(), nullptr, 10));
  le_reader r(body.data() + kFixedLength, body.size() - kFixedLength);
  uint8_t token = 0;
  uint16_t n = 0;
  // The capability is copied only when the token is present and its declared length fits in what
  // is left.
  if (r.u8(token) && token == TDS_TOK_CAPABILITY && r.u16(n) && r.left() >= n)
    out.capability.assign(r.here(), r.here() + n);
  return true;
}

void tds_login_accept(tds_out& out, const tds_login& login, const std::string& database, size_t packet_size) {
  // The reply goes in this order: database, language, charset and packet-size changes, then
  // LOGINACK, the echoed capability and a final DONE.
  tds_put_envchange(out, TDS_ENV_DATABASE, database, "master");
  tds_put_eed(out, 5701, 1, 10, "Changed database context to '" + database + "'.\n", "VQTDS", "", 0);
  tds_put_envchange(out, TDS_ENV_LANGUAGE, login.language.empty() ? "us_english" : login.language, "");
  tds_put_envchange(out, TDS_ENV_CHARSET, login.charset.empty() ? "iso_1" : login.charset, "");
  std::string size = std::to_string(packet_size);
  tds_put_envchange(out, TDS_ENV_PACKSIZE, size, size);
  put_loginack(out, 5);
  // The client's capability bytes are sent back unchanged.
  if (!login.capability.empty()) {
    out.u8(TDS_TOK_CAPABILITY);
    out.u16(uint16_t(login.capability.size()));
    out.bytes(login.capability.data(), login.capability.size());
  }
  tds_put_done(out, TDS_TOK_DONE, TDS_DONE_FINAL, 0);
}

// A refusal is message 4002 at severity 14, LOGINACK status 6 and a DONE carrying the error bit.
void tds_login_refuse(tds_out& out, const std::string& server_name) {
  tds_put_eed(out, 4002, 1, 14, "Login failed.\n", server_name, "", 0);
  put_loginack(out, 6);
  tds_put_done(out, TDS_TOK_DONE, TDS_DONE_ERROR, 0);
}
