// The client side of the historian protocol.
#include "lib/hs_client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include "lib/hs_envelope.h"
#include "lib/hs_names.h"
#include "lib/hs_send.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"

namespace {

struct client_state {
  std::string user = "VQROOT";
  std::string password = "QARMO";
  bool login_set = false;
  int timeout = 30;
  int16_t last_status = 0;
  std::string last_text;
  bool catalogue_loaded = false;
};

client_state& client() {
  static client_state s;
  return s;
}

void set_result(int16_t status, std::string text) {
  client().last_status = status;
  client().last_text = std::move(text);
}

void load_catalogue() {
  client_state& c = client();
  if (c.catalogue_loaded) return;
  c.catalogue_loaded = true;
  const char* probe = msgcat_lookup("HSIPC_HSCONNECT");
  if (probe && std::string(probe) == "HSIPC_HSCONNECT") msgcat_load("hslib");
}

void login(std::string* user, std::string* password) {
  client_state& c = client();
  *user = c.user;
  *password = c.password;
  if (!c.login_set) {
    if (const char* u = std::getenv("VQ_HS_USER")) *user = u;
    if (const char* p = std::getenv("VQ_HS_PASSWORD")) *password = p;
  }
}

uint32_t now_ms() {
  vk_time t;
  vk_clock(&t);
  return t.ms;
}

// A long reply being joined on the client side.
struct joining {
  bool open = false;
  uint32_t id = 0;
  uint32_t total = 0;
  std::vector<uint8_t> data;
};

}  // namespace

void hs_set_default_login(const std::string& user, const std::string& password) {
  client().user = user;
  client().password = password;
  client().login_set = true;
}

int hs_set_timeout(int seconds) {
  int old = client().timeout;
  client().timeout = seconds == 0 ? 0 : std::clamp(seconds, 5, 36000);
  return old;
}

int16_t hs_last_status() { return client().last_status; }
const std::string& hs_last_text() { return client().last_text; }

std::string hs_error_text(int function, int status, long error) {
  if (status == 0) return {};
  load_catalogue();
  std::string key = std::string("HSIPC_") + hs_status_name(status);
  return msg_format("%s(%d,%ld): ", hs_function_short_name(function), status, error) + msgcat_format(key.c_str());
}

uint32_t hs_next_id(hs_conn& conn) {
  uint32_t id = (uint32_t(conn.id) << 16) | conn.next_slot;
  conn.next_slot = static_cast<uint16_t>((conn.next_slot + 1) % 100);
  return id;
}

int hs_send(hs_conn& conn, uint16_t code, uint32_t id, const std::vector<uint8_t>& body) {
  mbx_msg h;
  h.body = const_cast<uint8_t*>(body.data());
  h.reply = conn.reply_mailbox;
  h.code = code;
  h.id = id;
  if (body.size() > HS_SINGLE_MAX) {
    if (code != FNC_HS_EXEC || body.size() > HS_JOIN_MAX) return VK_E_TOO_BIG;
    return hs_put_chunked(conn.own_task, conn.historian_mailbox, h, static_cast<uint32_t>(body.size()));
  }
  h.size = h.length = static_cast<uint16_t>(body.size());
  if (vk_put(conn.own_task, conn.historian_mailbox, &h) == 0) return 0;
  return vk_last_error(conn.own_task);
}

namespace {

bool receive(hs_conn& conn, uint32_t id, hs_reply* reply, int timeout_s, bool until_pushed) {
  std::vector<uint8_t>& buffer = conn.receive_buffer;
  buffer.resize(VK_MAX_BODY);
  joining join;
  uint32_t start = now_ms();
  for (;;) {
    if (vk_stop_flag(conn.own_task) != 0) {
      set_result(-1, "stopped");
      return false;
    }
    mbx_msg h;
    h.body = buffer.data();
    h.size = static_cast<uint16_t>(buffer.size());
    if (vk_mbx_take(conn.own_task, conn.reply_mailbox, &h) != 0) {
      int err = vk_last_error(conn.own_task);
      if (err != VK_E_EMPTY) {
        set_result(-1, msg_format("kernel error %d", err));
        return false;
      }
      const uint32_t waited = now_ms() - start;
      if (timeout_s > 0 && waited > uint32_t(timeout_s) * 1000u) {
        set_result(HSTIMEDOUT, hs_error_text(0, HSTIMEDOUT, 0));
        return false;
      }
      // Sleep until the mailbox changes (a message arrives), the time is up or the task is stopped.
      const int left_ms = timeout_s > 0 ? int(uint32_t(timeout_s) * 1000u - waited) + 1 : 1000;
      int index = 0;
      vk_value value;
      if (vk_wait_for(conn.own_task, &conn.reply_mailbox, 1, &index, &value, left_ms) != 0) {
        const int err = vk_last_error(conn.own_task);
        if (err != VK_E_NO_CHANGE && err != VK_E_STOPPED) {
          set_result(-1, msg_format("kernel error %d", err));
          return false;
        }
      }
      continue;
    }
    const uint8_t* body = buffer.data();
    size_t length = h.length;
    // Pushed rows come whole, or in pieces when a single row is longer than one message.
    const auto queue_pushed = [&](const uint8_t* rows_body, size_t rows_length) {
      hs_pushed_block block;
      if (!hs_decode_pushed_rows(rows_body, rows_length, &block.head)) return false;
      block.body.assign(rows_body, rows_body + rows_length);
      conn.pushed.push_back(std::move(block));
      return true;
    };
    const bool pushed_piece = h.code == HS_REGST && length == HS_PIECE_SIZE;
    if (h.code == HS_REGST && !pushed_piece && !(join.open && join.id == h.id)) {
      if (queue_pushed(body, length) && until_pushed) return true;
      continue;
    }
    mbx_segment seg;
    bool piece = (length == HS_PIECE_SIZE || (join.open && join.id == h.id)) && mbx_segment_decode(body, length, &seg);
    if (piece) {
      if (!join.open) join = joining{true, h.id, seg.total, {}};
      if (join.id != h.id || seg.total != join.total || join.data.size() + length - HS_PIECE_HEAD > join.total) {
        join = joining{};
        continue;
      }
      join.data.insert(join.data.end(), body + HS_PIECE_HEAD, body + length);
      if (seg.to_come != 0) continue;
      join.open = false;
      if (h.code == HS_REGST) {
        if (queue_pushed(join.data.data(), join.data.size()) && until_pushed) return true;
        continue;
      }
      if (h.id != id) continue;
      bool ok = hs_reply_decode(h, join.data.data(), join.data.size(), reply);
      set_result(reply->status, reply->head.text);
      return ok;
    }
    if (h.id != id) continue;  // an old or foreign reply
    bool ok = hs_reply_decode(h, body, length, reply);
    set_result(reply->status, reply->head.text);
    return ok;
  }
}

}  // namespace

bool hs_receive(hs_conn& conn, uint32_t id, hs_reply* reply) {
  return receive(conn, id, reply, client().timeout, false);
}

bool hs_wait_pushed(hs_conn& conn) {
  if (!conn.pushed.empty()) return true;
  hs_reply unused;
  return receive(conn, 0xFFFFFFFF, &unused, client().timeout, true) && !conn.pushed.empty();
}

bool hs_call(hs_conn& conn, const hs_request& request, hs_reply* reply) {
  uint32_t id = hs_next_id(conn);
  int rc = hs_send(conn, static_cast<uint16_t>(request.code), id, hs_request_encode(request));
  if (rc != 0) {
    set_result(-1, msg_format("send failed (kernel error %d)", rc));
    return false;
  }
  return hs_receive(conn, id, reply);
}

std::unique_ptr<hs_conn> hs_open(int16_t own_task, vk_ref reply_mailbox, vk_ref historian_mailbox,
                                 const std::string& alias, const std::string& session_name) {
  load_catalogue();
  auto conn = std::make_unique<hs_conn>();
  conn->own_task = own_task;
  conn->reply_mailbox = reply_mailbox;
  conn->historian_mailbox = historian_mailbox;
  conn->alias = alias;
  std::random_device seed;
  std::mt19937 random(seed());
  conn->id = static_cast<uint16_t>(1 + random() % 32766);
  conn->next_slot = static_cast<uint16_t>(random() % 100);
  hs_request open;
  open.code = FNC_HS_OPEN;
  login(&open.text[0], &open.text[1]);
  open.text[2] = alias;
  char name[VK_NAME_SIZE] = {};
  vk_task_name(own_task, name, sizeof name);
  open.text[3] = name;
  open.text[4] = session_name;
  int saved = client().timeout;
  if (saved != 0 && saved < 30) client().timeout = 30;
  hs_reply reply;
  bool ok = hs_call(*conn, open, &reply);
  client().timeout = saved;
  if (!ok) return nullptr;
  if (reply.status != HS_SUCCY) {
    int16_t status = (reply.status == HS_SUCCN || reply.status == HS_REGST) ? int16_t(HSCONNECT) : reply.status;
    set_result(status, reply.head.text.empty() ? hs_error_text(FNC_HS_OPEN, status, reply.head.db_error) : reply.head.text);
    return nullptr;
  }
  if (!hs_decode_handle_reply(reply, &conn->session, &conn->server_kind)) {
    set_result(HSCONNECT, hs_error_text(FNC_HS_OPEN, HSCONNECT, 0));
    return nullptr;
  }
  conn->historian_task = reply.sender;
  return conn;
}

bool hs_close(hs_conn& conn) {
  hs_request close;
  close.code = FNC_HS_CLOS;
  close.handle = conn.session;
  hs_reply reply;
  bool ok = hs_call(conn, close, &reply);
  conn.session = 0;
  return ok && (reply.status == HS_SUCCN || reply.status == HS_SUCCY);
}
