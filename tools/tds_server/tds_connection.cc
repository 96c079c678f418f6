// Requests of a connection: LANGUAGE and DBRPC tokens (with PARAMFMT and PARAMS), attention, logout.
#include "tools/tds_server/tds_connection.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "tools/tds_server/tds_login.h"

namespace {

uint64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// Reads a whole message; false when the peer left or a fault drops it at a packet.
bool read_message(tds_server& server, tds_link& link, tds_inbound& msg) {
  // Messages set aside by wait_for_attention are handed out first, in arrival order.
  if (!link.pending.empty()) {
    msg = std::move(link.pending.front());
    link.pending.pop_front();
    return true;
  }
  msg = {};
  for (;;) {
    // tds_read_packet adds one packet to msg. A negative result means the link failed, 1 means the
    // message is complete, and any other value means more packets follow.
    int r = tds_read_packet(link, msg);
    if (r < 0) return false;
    // Fault rules are checked on every packet with no request text, so a drop can cut a message
    // midway; the caller sees this as a departed peer.
    if (tds_faults_check(server.faults, link.packets, "").drop) return false;
    if (r == 1) return true;
  }
}

struct request {
  enum { NONE, LANGUAGE, RPC, LOGOUT, ATTENTION, BAD } kind = NONE;
  std::string text;  // the batch, or the procedure name
  std::vector<tds_param_format> formats;
  std::vector<tds_value> values;
};

// Attention and plain language packets are decided by type alone. A normal packet is read token by
// token to its end, while LOGOUT and any bad or unknown token stop the reading at once.
request decode(const tds_inbound& msg) {
  request q;
  if (msg.type == TDS_PKT_ATTENTION) return q.kind = request::ATTENTION, q;
  if (msg.type == TDS_PKT_LANGUAGE) {
    q.kind = request::LANGUAGE;
    q.text.assign(msg.body.begin(), msg.body.end());
    return q;
  }
  // The kind stays BAD until a token says otherwise, so a normal packet without tokens, or any
  // other packet type, is refused.
  q.kind = request::BAD;
  if (msg.type != TDS_PKT_NORMAL) return q;
  le_reader r(msg.body.data(), msg.body.size());
  uint8_t token = 0;
  while (r.u8(token)) {
    if (token == TDS_TOK_LANGUAGE) {
      uint32_t n = 0;
      uint8_t status = 0;
      // The length counts the status byte: 9 means one status byte plus 8 bytes of text. A length
      // of 0, or one past the body, is refused.
      if (!r.u32(n) || n < 1 || !r.u8(status) || r.left() < n - 1) return q.kind = request::BAD, q;
      q.kind = request::LANGUAGE;
      q.text.assign(reinterpret_cast<const char*>(r.here()), n - 1);
      r.skip(n - 1);
    } else if (token == TDS_TOK_DBRPC || token == TDS_TOK_DBRPC2) {
      uint16_t n = 0, options = 0, name_length = 0;
      // A bounded reader keeps the name within the stated block, and the outer reader skips the
      // whole block.
      if (!r.u16(n) || r.left() < n) return q.kind = request::BAD, q;
      le_reader t(r.here(), n);
      r.skip(n);
      uint8_t short_length = 0;
      // DBRPC has a one-byte name length and DBRPC2 a two-byte one.
      if (token == TDS_TOK_DBRPC ? !t.u8(short_length) : !t.u16(name_length)) return q.kind = request::BAD, q;
      if (token == TDS_TOK_DBRPC) name_length = short_length;
      if (t.left() < name_length) return q.kind = request::BAD, q;
      q.text.assign(reinterpret_cast<const char*>(t.here()), name_length);
      t.skip(name_length);
      t.u16(options);
      q.kind = request::RPC;
    } else if (token == TDS_TOK_PARAMFMT || token == TDS_TOK_PARAMFMT2) {
      bool wide = token == TDS_TOK_PARAMFMT2;
      uint32_t n = 0;
      uint16_t n16 = 0;
      if (wide ? !r.u32(n) : !r.u16(n16)) return q.kind = request::BAD, q;
      if (!wide) n = n16;
      if (r.left() < n) return q.kind = request::BAD, q;
      le_reader t(r.here(), n);
      r.skip(n);
      if (!tds_read_param_formats(t, wide, q.formats)) return q.kind = request::BAD, q;
    } else if (token == TDS_TOK_PARAMS) {
      // One value is read per format already seen, so PARAMFMT must precede PARAMS; PARAMS with no
      // formats reads nothing.
      for (const tds_param_format& f : q.formats) {
        tds_value v;
        if (!tds_read_data(r, f, v)) return q.kind = request::BAD, q;
        q.values.push_back(std::move(v));
      }
    } else if (token == TDS_TOK_LOGOUT) {
      q.kind = request::LOGOUT;
      return q;
    } else if (token == TDS_TOK_OPTIONCMD) {
      uint16_t n = 0;
      if (!r.u16(n) || !r.skip(n)) return q.kind = request::BAD, q;
      // Option commands alone form a request that gets no reply; after a LANGUAGE or RPC token
      // they leave the kind unchanged.
      if (q.kind == request::BAD) q.kind = request::NONE;
    } else {
      return q.kind = request::BAD, q;
    }
  }
  return q;
}

// Waits ms for a delayed reply; true when an attention came meanwhile (other requests are kept).
bool wait_for_attention(tds_server& server, tds_link& link, int ms, bool& gone) {
  // Keeps polling with the time still left, and queues messages other than an attention on
  // link.pending for the main loop.
  uint64_t until = now_ms() + uint64_t(ms);
  for (;;) {
    uint64_t now = now_ms();
    if (now >= until) return false;
    if (!tds_readable(link, int(until - now))) continue;
    tds_inbound m;
    if (!read_message(server, link, m)) return gone = true, false;
    if (m.type == TDS_PKT_ATTENTION) return true;
    link.pending.push_back(std::move(m));
  }
}

// The user must be configured and the password must match exactly.
bool check_login(const tds_server& server, const tds_login& login) {
  auto it = server.logins.find(login.user);
  return it != server.logins.end() && it->second == login.password;
}

// Sends a canned reply: an environment change if one is set, and a message with a newline if there
// is a number or text. A return status follows if given, and the DONE is marked as an error only
// for a message above severity 10.
void scripted_answer(tds_session& s, const tds_fault& a, tds_out& out) {
  tds_frame f;
  if (a.env) tds_put_envchange(out, uint8_t(a.env), a.value, "");
  if (a.number || !a.text.empty())
    tds_message(s, out, f, {a.number, a.severity, a.state, a.text.empty() ? a.text : a.text + "\n", false});
  if (a.has_status) tds_put_return_status(out, a.status);
  tds_put_done(out, TDS_TOK_DONE, a.severity > 10 && (a.number || !a.text.empty()) ? TDS_DONE_ERROR : 0, 0);
}

}  // namespace

// Serves one client until logout, a lost link or a drop rule, and owns fd: every path out closes
// it.
void tds_serve_connection(tds_server& server, int fd) {
  tds_link link;
  link.fd = fd;
  tds_session s;
  s.server = &server;
  s.run_statement = tds_run_statement;
  s.spid = server.next_spid++;
  tds_inbound msg;
  tds_login login;
  // The first message must be a readable login; otherwise the connection closes with no reply.
  if (!read_message(server, link, msg) || msg.type != TDS_PKT_LOGIN || !tds_login_decode(msg.body, login)) {
    ::close(fd);
    return;
  }
  // Packet sizes outside 512 to 65535 fall back to 512: 4096 stays, while 100 and 70000 become
  // 512.
  link.packet_size = login.packet_size >= 512 && login.packet_size <= 65535 ? login.packet_size : 512;
  tds_out out;
  if (!check_login(server, login) || !tds_session_open_db(s, server.default_database)) {
    std::fprintf(stderr, "vq_tds_server: login of '%s' from '%s' refused\n", login.user.c_str(), login.host.c_str());
    tds_login_refuse(out, server.name);
    tds_send_reply(link, out.buf);
    tds_session_close(s);
    ::close(fd);
    return;
  }
  s.user = login.user;
  s.host = login.host;
  s.app = login.app;
  tds_login_accept(out, login, s.database, link.packet_size);
  bool alive = tds_send_reply(link, out.buf);
  while (alive && read_message(server, link, msg)) {
    request q = decode(msg);
    out = {};
    if (q.kind == request::NONE) continue;
    // Logout is answered with a final DONE and ends the loop even if that send fails.
    if (q.kind == request::LOGOUT) {
      tds_put_done(out, TDS_TOK_DONE, TDS_DONE_FINAL, 0);
      tds_send_reply(link, out.buf);
      break;
    }
    if (q.kind == request::ATTENTION) {
      if (server.trace) std::fprintf(stderr, "vq_tds_server: %d attention\n", s.spid);
      tds_put_done(out, TDS_TOK_DONE, TDS_DONE_ATTN, 0);
      alive = tds_send_reply(link, out.buf);
      continue;
    }
    if (q.kind == request::BAD) {
      tds_frame f;
      tds_message(s, out, f, {4000, 16, 1, "The request could not be read.\n", false});
      tds_put_done(out, TDS_TOK_DONE, TDS_DONE_ERROR, 0);
      alive = tds_send_reply(link, out.buf);
      continue;
    }
    if (server.trace)
      std::fprintf(stderr, "vq_tds_server: %d %s %s\n", s.spid, q.kind == request::RPC ? "rpc" : "batch", q.text.c_str());
    // Fault rules see the request text and the link's packet count; a drop closes the connection
    // with no reply.
    tds_fault_hit hit = tds_faults_check(server.faults, link.packets, q.text);
    if (hit.drop) break;
    // A delayed reply is held whole; any other may stream.
    if (hit.delay_ms <= 0) out.stream = &link;
    if (hit.answer) scripted_answer(s, hit.answer_with, out);
    else if (q.kind == request::LANGUAGE) tds_run_batch(s, q.text, out);
    else tds_run_rpc(s, q.text, q.formats, q.values, out);
    // The reply was built first and is held for the delay; a read failure while waiting ends the
    // connection.
    if (hit.delay_ms > 0) {
      bool gone = false;
      bool attention = wait_for_attention(server, link, hit.delay_ms, gone);
      if (gone) break;
      if (attention) {
        if (server.trace) std::fprintf(stderr, "vq_tds_server: %d attention while the reply waits\n", s.spid);
        // The client gave up waiting: the reply is dropped and the attention acknowledged.
        out = {};
        tds_put_done(out, TDS_TOK_DONE, TDS_DONE_ATTN, 0);
      }
    }
    if (out.gone) break;
    if (out.cancelled) {
      // Rows already sent are discarded by the client up to the acknowledgement.
      if (server.trace) std::fprintf(stderr, "vq_tds_server: %d attention while rows were streaming\n", s.spid);
      // Bytes up to out.committed are kept and the rest is dropped before the acknowledgement is
      // added.
      out.buf.resize(out.committed);
      tds_put_done(out, TDS_TOK_DONE, TDS_DONE_ATTN, 0);
    }
    alive = tds_send_reply(link, out.buf);
  }
  // A transaction the client left open is rolled back before the session closes.
  if (s.trancount > 0 && s.db) sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
  tds_session_close(s);
  ::close(fd);
}
