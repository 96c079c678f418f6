// The client side of the historian protocol: connections, request slots, sending, receiving and
// routing replies, pushed rows, and the timed wait on the key-10 tag.
#include "lib/hs_client.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "lib/ct_global.h"
#include "lib/hs_client_state.h"
#include "lib/hs_envelope.h"
#include "lib/hs_names.h"
#include "lib/hs_send.h"
#include "lib/msg_format.h"
#include "lib/msgcat.h"
#include "platform/os/os.h"

namespace {

// A linear search over the list, which link_conn keeps sorted by id.
hs_conn* find_conn(uint16_t id) {
  for (hs_conn* c : hs_state().conns)
    if (c->id == id) return c;
  return nullptr;
}

void link_conn(hs_conn* conn) {
  auto& list = hs_state().conns;
  // Inserting at upper_bound keeps the list ascending by id. hs_pick_connection_id relies on this
  // when it runs a binary search over the ids that hs_open collects in list order.
  list.insert(std::upper_bound(list.begin(), list.end(), conn, [](const hs_conn* a, const hs_conn* b) { return a->id < b->id; }),
              conn);
}

void unlink_conn(hs_conn* conn) {
  auto& list = hs_state().conns;
  // Only takes the pointer out of the list; the record itself is not deleted here.
  list.erase(std::remove(list.begin(), list.end(), conn), list.end());
}

void set_status(int16_t status) { hs_state().last_status = status; }

// The first OPEN of the process: the client's catalogue, the pause, the random generator seeded
// from the kernel's clock.
void first_call(int16_t own_task) {
  hs_client_state& s = hs_state();
  // A lookup that gives back the key itself is taken to mean the client's messages are not yet in
  // the catalogue, and then "hslib" is loaded.
  const char* probe = msgcat_lookup("HSIPC_HSCONNECT");
  if (probe && std::string(probe) == "HSIPC_HSCONNECT") msgcat_load("hslib");
  s.own_task = own_task;
  // hs_set_open_pause never stores a negative value, so 0 means no pause.
  if (s.open_pause_ms > 0) os_sleep_ms(static_cast<uint32_t>(s.open_pause_ms));
  vk_time t;
  vk_clock(&t);
  s.random.seed(t.ms ^ t.high);
}

// Rows pushed for a "register " statement: queued on the record whose client value and handle both
// match, in any connection's list; others are dropped.
void queue_pushed(const std::vector<uint8_t>& body) {
  hs_pushed_rows head;
  // Rows that do not decode are dropped. Otherwise only the first matching record gets them: the
  // bytes from rows_offset to the end of the body are copied, and on_rows runs after the queue and
  // total are updated.
  if (!hs_decode_pushed_rows(body.data(), body.size(), &head)) return;
  hs_client_state& s = hs_state();
  for (hs_conn* c : s.conns)
    for (hs_registered* r = c->registered; r; r = r->next) {
      if (r->client_value != head.client_value || r->handle != head.handle) continue;
      r->queue.push_back({head.rows, std::vector<uint8_t>(body.begin() + long(head.rows_offset), body.end())});
      r->row_total += head.rows;
      if (s.on_rows) s.on_rows(c, r, head.rows);
      return;
    }
}

void report(int function, int status, long value) {
  hs_client_state& s = hs_state();
  // The default handler sees every function, close included; any other handler is skipped for
  // FNC_HS_CLOS.
  if (s.on_error == hs_default_error) hs_default_error(function, status, value);
  else if (s.on_error && function != FNC_HS_CLOS) s.on_error(function, status, value);
}

// A reply that nobody waits for right now: to its connection's slot.
void route(const mbx_msg& h) {
  hs_client_state& s = hs_state();
  // The id carries the connection id in its high 16 bits and the slot number in its low 16.
  hs_conn* c = find_conn(static_cast<uint16_t>(h.id >> 16));
  if (!c) return;  // a connection that is gone
  // Sets last_db_error and last_text from this reply before the status, so any error text built
  // below describes this reply.
  hs_parse_reply_header(s.body.data(), s.body.size());
  const int status = static_cast<int16_t>(h.code);
  const uint16_t n = static_cast<uint16_t>(h.id & 0xFFFF);
  set_status(static_cast<int16_t>(status));
  if (n >= HS_SLOTS) return;
  const hs_slot slot = c->slots[n];
  // The slot is freed before its callback runs, so the callback may claim it again.
  c->slots[n] = hs_slot{};
  if (slot.synchronous) {
    // For a synchronous slot, only statuses above HS_REGST other than HSENDOFFETCH count as
    // errors; each gets a text and goes to the error handler with the slot's context.
    if (status > HS_REGST && status != HSENDOFFETCH) {
      hs_error_text(slot.function, &s.last_text, status, s.last_db_error);
      report(slot.function, status, long(slot.context));
    }
  } else if (slot.callback) {
    slot.callback(slot.function, status, slot.context);
  } else {
    ++s.unmatched;
  }
}

// Takes the next waiting message into the body; a reply or pushed rows in pieces are joined there.
// 1 a whole message is in hand, 0 a piece was kept, -1 nothing waits (VK_E_EMPTY), -2 another error.
int take_next(int16_t task, vk_ref mailbox, mbx_msg* out) {
  hs_client_state& s = hs_state();
  mbx_msg peeked;
  int copied = 0;
  // Peeking first gives the length, so the take buffer can be sized to the message. It is at least
  // 1 byte so that it has storage even for an empty message.
  if (vk_mbx_peek(task, mailbox, &peeked, 1, &copied) != 0) return vk_last_error(task) == VK_E_EMPTY ? -1 : -2;
  if (copied == 0) return -1;
  s.take.resize(std::max<size_t>(peeked.length, 1));
  mbx_msg h;
  h.body = s.take.data();
  h.size = static_cast<uint16_t>(s.take.size());
  if (vk_mbx_take(task, mailbox, &h) != 0) return vk_last_error(task) == VK_E_EMPTY ? -1 : -2;
  const size_t length = h.length;
  hs_join& j = s.join;
  mbx_segment seg;
  // A message of exactly HS_PIECE_SIZE bytes, or any message with the id and code of an open
  // series, is treated as a piece only when its segment header decodes. Anything else is taken
  // whole.
  const bool piece = (length == HS_PIECE_SIZE || (j.open && j.id == h.id && j.code == h.code)) &&
                     mbx_segment_decode(s.take.data(), length, &seg);
  if (!piece) {
    s.body.assign(s.take.begin(), s.take.begin() + long(length));
    *out = h;
    return 1;
  }
  // The first piece opens a series with its id, code and total. A total above HS_JOIN_MAX closes
  // the series again, so the test below drops that piece.
  if (!j.open) {
    j = hs_join{};
    j.open = true, j.id = h.id, j.code = h.code, j.total = seg.total;
    if (seg.total > HS_JOIN_MAX) j.open = false;
  }
  // A piece with another id, a different total, or payload running past the total breaks the
  // series, and everything gathered so far is thrown away.
  if (!j.open || j.id != h.id || seg.total != j.total || j.data.size() + length - HS_PIECE_HEAD > j.total) {
    j = hs_join{};  // a broken series: dropped
    return 0;
  }
  // Only the payload after the HS_PIECE_HEAD-byte segment header is kept. The series ends with the
  // piece whose to_come is 0.
  j.data.insert(j.data.end(), s.take.begin() + HS_PIECE_HEAD, s.take.begin() + long(length));
  if (seg.to_come != 0) return 0;
  // The header handed back is the last piece's, length included; receive then replaces that length
  // with the joined body's size.
  s.body = std::move(j.data);
  j = hs_join{};
  *out = h;
  return 1;
}

const mbx_msg* receive(hs_conn* conn, uint32_t wanted, bool deliver) {
  hs_client_state& s = hs_state();
  if (wanted) hs_trace(s.open_mode ? "Waiting for hs_open" : "Waiting for", wanted);
  for (;;) {
    // The stop flag is reported once: after s.stopped is set, later calls no longer check it.
    if (!s.stopped && vk_stop_flag(conn->own_task) == 1) {
      s.stopped = true;
      set_status(-1);
      return nullptr;
    }
    mbx_msg h;
    const int got = take_next(conn->own_task, conn->reply_mailbox, &h);
    if (got == -2) {
      set_status(-1);
      return nullptr;
    }
    if (got == -1) {
      // With no wanted id, the call only takes what already waits and never blocks.
      if (!wanted) return nullptr;
      hs_trigger trigger;
      // hs_wait blocks until the mailbox wakes the task or the timeout passes; a failed wait ends
      // the receive with the status hs_wait set.
      if (hs_wait(conn->own_task, conn->reply_mailbox, &trigger) != 0) {
        // A wait that the stop flag ended stops the client as the check above would have.
        if (!s.stopped && hs_state().last_status == -1 && vk_stop_flag(conn->own_task) == 1) s.stopped = true;
        return nullptr;
      }
      continue;
    }
    if (got == 0) continue;
    // Pushed rows are queued on their registration and are never handed back as a reply.
    if (h.code == HS_REGST) {
      queue_pushed(s.body);
      continue;
    }
    h.body = s.body.data();
    // A joined body can exceed what the 16-bit length holds; hs_last_reply decodes with the body's
    // full size.
    h.length = static_cast<uint16_t>(std::min<size_t>(s.body.size(), 0xFFFF));
    // last_header lives in the client state, so the returned pointer's contents change with the
    // next message taken.
    s.last_header = h;
    if (wanted && h.id == wanted) {
      hs_trace("Found", h.id);
      // With deliver, the reply goes through its slot like any routed reply. Without it, only the
      // header and status are recorded, and the caller clears the slot.
      if (deliver) {
        route(h);
      } else {
        hs_parse_reply_header(s.body.data(), s.body.size());
        set_status(static_cast<int16_t>(h.code));
      }
      return &s.last_header;
    }
    // While an open is in progress, a reply for this connection id other than the awaited one
    // belongs to an earlier connection with the same id and is dropped.
    if (s.open_mode && (h.id >> 16) == conn->id) {
      hs_trace("Received old", h.id);
      continue;
    }
    hs_trace("Received", h.id);
    route(h);
    // A broken database link ends the wait even when the reply belonged to another request.
    if (h.code == HSDBLINKFAIL) {
      set_status(HSDBLINKFAIL);
      return nullptr;
    }
  }
}

void remember_session(uint32_t handle) {
  auto& kept = hs_state().sessions;
  // Only the low 16 bits are kept, each value once; when HS_SESSIONS_KEPT are held, the oldest is
  // dropped first.
  const uint16_t low = static_cast<uint16_t>(handle & 0xFFFF);
  if (std::find(kept.begin(), kept.end(), low) != kept.end()) return;
  if (kept.size() >= HS_SESSIONS_KEPT) kept.erase(kept.begin());
  kept.push_back(low);
}

void login(std::string* user, std::string* password) {
  hs_client_state& s = hs_state();
  *user = s.user;
  *password = s.password;
  // The environment is read only while hs_set_default_login has not been called, and each variable
  // replaces its value only when present.
  if (!s.login_set) {
    if (const char* u = os_env_text("VQ_HS_USER")) *user = u;
    if (const char* p = os_env_text("VQ_HS_PASSWORD")) *password = p;
  }
}

// Ends a failed open: the record goes, the error text is built for FNC_HS_OPEN.
hs_conn* open_failed(hs_conn* conn) {
  hs_client_state& s = hs_state();
  s.open_mode = false;
  if (conn) {
    unlink_conn(conn);
    delete conn;
  }
  // Releases the body's memory as well as its contents. The error text is built from whatever
  // status the failing step set.
  s.body.clear();
  s.body.shrink_to_fit();
  hs_error_text(FNC_HS_OPEN, &s.last_text, s.last_status, s.last_db_error);
  return nullptr;
}

}  // namespace

// A free random id in 1-32767 is taken as it is. Otherwise the first free id just above a used one
// is taken, then 1; 0 means all 32767 are used. With used {1, 2, 5} and random 2: 2 is taken, 1 +
// 1 is taken, and 2 + 1 = 3 is free. used must be ascending for binary_search.
uint16_t hs_pick_connection_id(uint16_t random_id, const std::vector<uint16_t>& used) {
  const auto taken = [&](uint32_t id) { return std::binary_search(used.begin(), used.end(), uint16_t(id)); };
  if (random_id >= 1 && random_id <= 32767 && !taken(random_id)) return random_id;
  for (uint16_t u : used)
    if (u < 32767 && !taken(u + 1u)) return static_cast<uint16_t>(u + 1);
  if (!taken(1)) return 1;
  return 0;
}

void hs_set_default_login(const std::string& user, const std::string& password) {
  hs_client_state& s = hs_state();
  s.user = user;
  s.password = password;
  s.login_set = true;
}

void hs_set_open_pause(int milliseconds) { hs_state().open_pause_ms = std::max(0, milliseconds); }

const std::vector<hs_conn*>& hs_connections() { return hs_state().conns; }

bool hs_link_conn(hs_conn* conn) {
  // An id of 0, or one already linked, is refused, so ids in the list stay unique and nonzero.
  if (!conn || conn->id == 0 || find_conn(conn->id)) return false;
  link_conn(conn);
  return true;
}

void hs_unlink_conn(hs_conn* conn) { unlink_conn(conn); }

hs_conn* hs_open(int16_t own_task, vk_ref reply_mailbox, vk_ref historian_mailbox, const std::string& alias,
                 const std::string& session_name) {
  hs_client_state& s = hs_state();
  // Cleared first so that a failure before any reply does not show an earlier text.
  s.last_text.clear();
  s.last_db_error = 0;
  const bool first = s.first_call;
  if (first) {
    first_call(own_task);
    s.first_call = false;
  }
  std::vector<uint16_t> used;
  for (const hs_conn* c : s.conns) used.push_back(c->id);
  // 1 + random % 32766 lies in 1 to 32766.
  const uint16_t id = hs_pick_connection_id(static_cast<uint16_t>(1 + s.random() % 32766), used);
  if (id == 0) {
    set_status(HSMAXOPENS);
    return open_failed(nullptr);
  }
  // With nothrow, a failed allocation becomes the HSMEMORY status instead of an exception.
  hs_conn* conn = new (std::nothrow) hs_conn;
  if (!conn) {
    set_status(HSMEMORY);
    return open_failed(nullptr);
  }
  conn->id = id;
  conn->own_task = own_task;
  conn->reply_mailbox = reply_mailbox;
  conn->historian_mailbox = historian_mailbox;
  conn->alias = alias;
  if (first) {
    // The first connection of the process starts its slot numbering at a random place.
    conn->next_slot = static_cast<uint16_t>(s.random() % HS_SLOTS);
    // Whatever waits from an earlier process of this task is taken first (and dropped: no
    // connection of this process owns it).
    receive(conn, 0, false);
    // A stop seen while taking old messages ends the open; conn is deleted directly because it is
    // not linked yet.
    if (s.stopped && s.last_status == -1) {
      delete conn;
      return open_failed(nullptr);
    }
  }
  hs_request open;
  open.code = FNC_HS_OPEN;
  // The open request's texts are, in order: user, password, alias, task name and session name.
  login(&open.text[0], &open.text[1]);
  open.text[2] = alias;
  char name[VK_NAME_SIZE] = {};
  vk_task_name(own_task, name, sizeof name);
  open.text[3] = name;
  open.text[4] = session_name;
  // Linked before the slot is claimed and the request sent, so that route can find the connection
  // by the reply's id.
  link_conn(conn);
  const uint32_t message = hs_claim_slot(conn, FNC_HS_OPEN);
  if (hs_send_request(conn, FNC_HS_OPEN, message, hs_request_encode(open)) != 0) return open_failed(conn);
  // open_mode makes hs_wait use hs_open_timeout and makes receive drop stale replies for this
  // connection id.
  s.open_mode = true;
  const mbx_msg* h = receive(conn, message, false);
  s.open_mode = false;
  hs_clear_slot(conn, message);
  if (!h) {
    s.last_text.clear();  // no reply: a text of another one met on the way is not this failure's
    return open_failed(conn);
  }
  hs_reply reply;
  const int16_t status = static_cast<int16_t>(h->code);
  if (status != HS_SUCCY) {
    // HS_SUCCN and HS_REGST answers to an open are reported as HSCONNECT; any other status is kept
    // as it is.
    set_status(status == HS_SUCCN || status == HS_REGST ? int16_t(HSCONNECT) : status);
    return open_failed(conn);
  }
  if (!hs_last_reply(&reply) || !hs_decode_handle_reply(reply, &conn->session, &conn->server_kind)) {
    set_status(HSCONNECT);
    return open_failed(conn);
  }
  // The task that sent the reply is kept as the connection's historian task.
  conn->historian_task = h->sender;
  remember_session(conn->session);
  return conn;
}

void hs_conn_free(hs_conn* conn) {
  if (!conn) return;
  unlink_conn(conn);
  delete conn;
}

bool hs_close(hs_conn* conn) {
  if (!conn) return false;
  hs_request close;
  close.code = FNC_HS_CLOS;
  close.handle = conn->session;
  hs_reply reply;
  // The connection is freed whatever the outcome. The result is true only when the close got a
  // reply with a status of at most HS_SUCCY.
  const bool ok = hs_call(conn, close, &reply) && reply.status <= HS_SUCCY;
  hs_conn_free(conn);
  return ok;
}

uint32_t hs_claim_slot(hs_conn* conn, int function, hs_reply_callback callback, uint32_t context) {
  // Slots are claimed round-robin, and whatever the slot at next_slot holds is overwritten.
  // Connection 7 with slot 3 gives the id 0x00070003.
  const uint16_t n = conn->next_slot;
  hs_slot& slot = conn->slots[n];
  slot.function = static_cast<uint16_t>(function);
  slot.callback = callback;
  slot.synchronous = callback == nullptr;
  slot.context = context;
  conn->next_slot = static_cast<uint16_t>((n + 1) % HS_SLOTS);
  return (uint32_t(conn->id) << 16) | n;
}

uint32_t hs_current_id(const hs_conn* conn) {
  // The id of the slot claimed last: when next_slot is 0, that is slot HS_SLOTS - 1.
  return (uint32_t(conn->id) << 16) | uint32_t((conn->next_slot + HS_SLOTS - 1) % HS_SLOTS);
}

void hs_clear_slot(hs_conn* conn, uint32_t id) {
  const uint16_t n = static_cast<uint16_t>(id & 0xFFFF);
  // An id that belongs to another connection, or whose slot is out of range, is ignored.
  if ((id >> 16) == conn->id && n < HS_SLOTS) conn->slots[n] = hs_slot{};
}

int hs_send(hs_conn* conn, const mbx_msg& header) {
  hs_client_state& s = hs_state();
  // The put wakes the historian only once it is whole: wakes are held around it.
  const int held = vk_set_option(conn->own_task, VK_OPT_HOLD_WAKES, 1);
  const int rc = vk_put(conn->own_task, conn->historian_mailbox, &header);
  // Holding is undone only when setting it returned 0.
  if (held == 0) vk_set_option(conn->own_task, VK_OPT_HOLD_WAKES, 0);
  if (s.trace) {
    const std::string event = msg_format("Send to histmbox = (%d:%d) %d,", int(int16_t(conn->historian_mailbox.type)),
                                         int(int16_t(conn->historian_mailbox.index)), rc);
    hs_trace(event.c_str(), header.id);
  }
  if (rc != 0) {
    set_status(-1);
    return -1;
  }
  return 0;
}

int hs_put_chunked(hs_conn* conn, mbx_msg header, uint32_t total) {
  return hs_put_chunked(conn->own_task, conn->historian_mailbox, header, total);
}

int hs_send_request(hs_conn* conn, int function, uint32_t id, const std::vector<uint8_t>& body) {
  hs_client_state& s = hs_state();
  s.last_text.clear();
  s.last_db_error = 0;
  mbx_msg h;
  h.body = const_cast<uint8_t*>(body.data());
  h.reply = conn->reply_mailbox;
  h.code = static_cast<uint16_t>(function);
  h.id = id;
  // A body of up to HS_SINGLE_MAX bytes goes in one message. A larger body is sent in pieces, and
  // only for FNC_HS_EXEC with at most HS_JOIN_MAX bytes.
  if (body.size() <= HS_SINGLE_MAX) {
    h.size = h.length = static_cast<uint16_t>(body.size());
    return hs_send(conn, h);
  }
  if (function != FNC_HS_EXEC || body.size() > HS_JOIN_MAX || hs_put_chunked(conn, h, uint32_t(body.size())) != 0) {
    set_status(-1);
    return -1;
  }
  return 0;
}

// Waits for the reply with the given id; the caller reads it through hs_last_reply and clears the
// slot.
const mbx_msg* hs_receive(hs_conn* conn, uint32_t wanted) { return receive(conn, wanted, false); }

// Waits for the reply to the request claimed last and routes it through its slot.
const mbx_msg* hs_receive_current(hs_conn* conn) { return receive(conn, hs_current_id(conn), true); }

bool hs_last_reply(hs_reply* reply) {
  const hs_client_state& s = hs_state();
  return hs_reply_decode(s.last_header, s.body.data(), s.body.size(), reply);
}

bool hs_call(hs_conn* conn, const hs_request& request, hs_reply* reply) {
  hs_client_state& s = hs_state();
  // A synchronous slot: receive takes the reply without routing it, and the slot is cleared here.
  const uint32_t id = hs_claim_slot(conn, request.code);
  const bool sent = hs_send_request(conn, request.code, id, hs_request_encode(request)) == 0;
  const mbx_msg* h = sent ? receive(conn, id, false) : nullptr;
  hs_clear_slot(conn, id);
  if (!h || !hs_last_reply(reply)) {
    // A reply that came but could not be decoded sets status -1. When no reply came, the status
    // already set by the send or the receive stays.
    if (h) set_status(-1);
    s.last_text.clear();  // no reply of this request: a text of another one is not this failure's
    hs_error_text(request.code, &s.last_text, s.last_status, s.last_db_error);
    return false;
  }
  return true;
}

uint32_t hs_submit(hs_conn* conn, const hs_request& request, hs_reply_callback callback, uint32_t context) {
  const uint32_t id = hs_claim_slot(conn, request.code, callback, context);
  // Any connection with a nonzero id gives ids of at least 0x10000, so 0 can mark a failed send.
  // The slot is then freed and the text is built for status -1.
  if (hs_send_request(conn, request.code, id, hs_request_encode(request)) == 0) return id;
  hs_clear_slot(conn, id);
  hs_error_text(request.code, &hs_state().last_text, -1, 0);
  return 0;
}

int hs_wait(int16_t own_task, vk_ref reply_mailbox, hs_trigger* out) {
  hs_client_state& s = hs_state();
  // units counts wakes by the key-10 tag, not clock time.
  const int units = s.open_mode ? hs_open_timeout() : s.timeout;
  const int held = s.hold_lock ? vk_set_option(own_task, VK_OPT_HOLD_WAKES, 1) : -1;
  const auto done = [&](int rc) {
    if (held == 0) vk_set_option(own_task, VK_OPT_HOLD_WAKES, 0);
    return rc;
  };
  // The key-10 tag is looked up once per process, and only when a timeout is in use. If it cannot
  // be found, the wait has no timeout.
  if (units > 0 && !s.key10_resolved) {
    const uint32_t key = CT_KEY_WINDOW_PUMP;
    s.key10 = VK_NO_REF;
    if (ct_resolve_global_tags(&s.key10, 1, &key) != 1) s.key10 = VK_NO_REF;
    s.key10_resolved = true;
  }
  const vk_ref refs[2] = {reply_mailbox, s.key10};
  // Without the tag, only the mailbox is waited on.
  const int n = units > 0 && !(s.key10 == VK_NO_REF) ? 2 : 1;
  if (n == 2) {
    // A tick from before this wait is no time spent waiting.
    int index = -1;
    vk_value value;
    vk_poll(own_task, &s.key10, 1, &index, &value);
  }
  for (int ticks = 0;;) {
    int index = -1;
    vk_value value;
    if (vk_wait(own_task, refs, n, &index, &value) != 0) {
      set_status(-1);
      return done(-1);
    }
    if (out) out->index = index, out->value = value;
    // Index 0 is the reply mailbox, and any other wake is a tick of the tag: with units 3, the
    // third tick ends the wait with HSTIMEDOUT.
    if (index == 0) return done(0);
    if (++ticks >= units) {
      set_status(HSTIMEDOUT);
      return done(-1);
    }
  }
}

void hs_on_mailbox(int16_t own_task, vk_ref reply_mailbox) {
  bool any = false;
  // A routed reply's callback may close a connection: walk a copy.
  const std::vector<hs_conn*> conns = hs_state().conns;
  for (hs_conn* c : conns) {
    if (c->own_task != own_task || !(c->reply_mailbox == reply_mailbox)) continue;
    // The copy may hold a connection freed by a callback during an earlier receive, so only
    // connections still in the live list are used.
    if (std::find(hs_state().conns.begin(), hs_state().conns.end(), c) == hs_state().conns.end()) continue;
    any = true;
    // wanted 0 takes every waiting message without blocking and routes each one to its slot.
    receive(c, 0, false);
  }
  // A mailbox that no connection of this task uses is emptied.
  if (!any) hs_drain(own_task, reply_mailbox);
}

int hs_drain(int16_t own_task, vk_ref mailbox) {
  hs_client_state& s = hs_state();
  // Sized to VK_MAX_BODY, and every message taken into it is thrown away.
  s.take.resize(VK_MAX_BODY);
  for (;;) {
    // A raised stop flag ends the drain with 0 even when messages remain.
    if (vk_stop_flag(own_task) != 0) return 0;
    mbx_msg h;
    h.body = s.take.data();
    h.size = static_cast<uint16_t>(s.take.size());
    if (vk_mbx_take(own_task, mailbox, &h) == 0) continue;
    return vk_last_error(own_task) == VK_E_EMPTY ? 0 : -1;
  }
}

uint32_t hs_new_client_value() {
  uint32_t& v = hs_state().client_values;
  // Skips 0 when the counter wraps, so 0 never names a registration.
  if (++v == 0) ++v;
  return v;
}

void hs_link_registered(hs_conn* conn, hs_registered* record) {
  // Unlinking first keeps a record from appearing in the list twice; it then becomes the head.
  hs_unlink_registered(conn, record);
  record->next = conn->registered;
  conn->registered = record;
}

void hs_unlink_registered(hs_conn* conn, hs_registered* record) {
  // Walks through a pointer to each next field, so the head and inner records are removed the same
  // way; a record not in the list is left as it is.
  for (hs_registered** p = &conn->registered; *p; p = &(*p)->next)
    if (*p == record) {
      *p = record->next;
      record->next = nullptr;
      return;
    }
}

size_t hs_parse_reply_header(const uint8_t* data, size_t length) {
  hs_client_state& s = hs_state();
  reply_head head;
  const size_t after = reply_head_decode(data, length, &head);
  // A header that does not decode clears both values, so no error from an earlier reply lingers.
  // The text is cut to HS_TEXT_MAX characters.
  s.last_db_error = after ? head.db_error : 0;
  s.last_text = after ? head.text.substr(0, HS_TEXT_MAX) : std::string();
  return after;
}
