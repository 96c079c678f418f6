// The mailbox callback: scan, take, join, dispatch, poll.
#include "core/program/mailbox_intake.h"

#include <algorithm>
#include <string>

#include "core/backend/text_slots.h"
#include "core/base/task_state.h"
#include "core/base/task_status.h"
#include "core/base/trigger_table.h"
#include "core/handlers/exec_group.h"
#include "core/handlers/request_dispatch.h"
#include "core/protocol/mailbox_pieces.h"
#include "core/protocol/mailbox_reply.h"
#include "lib/hs_names.h"
#include "lib/msg_format.h"
#include "lib/text_buffers.h"
#include "platform/os/os.h"

namespace {

struct intake_state {
  mbx_msg headers[MAILBOX_HEADER_BATCH];
  int held = 0;
  int next = 0;
};

intake_state& intake() {
  static intake_state s;
  return s;
}

int16_t own_task() { return hist_task().task_number; }

// The stop flag, or a kernel found gone by the poll between two requests.
bool stopping() { return vk_stop_flag(own_task()) != 0 || triggers().kernel_gone; }

int first_mailbox_entry() {
  const trigger_table& t = triggers();
  return t.count - t.mailbox_count;
}

void mailbox_read_headers(vk_ref mailbox, int count) {
  intake_state& s = intake();
  if (count <= 0 || s.held >= MAILBOX_HEADER_BATCH) return;
  int copied = 0;
  int want = std::min(count, MAILBOX_HEADER_BATCH - s.held);
  if (vk_mbx_peek(own_task(), mailbox, s.headers + s.held, want, &copied) == 0) s.held += copied;
}

void mailbox_refill_headers(int index) {
  intake_state& s = intake();
  trigger_table& t = triggers();
  s.held = s.next = 0;
  if (vk_lock(own_task()) != 0) return;
  int first = first_mailbox_entry();
  for (int e = index; e < t.count; ++e) mailbox_read_headers(t.refs[e], t.waiting[e - first]);
  vk_unlock(own_task());
}

// The status-26 answer to a piece that does not belong (logged and shown), with the reason.
void refuse_piece(const mbx_msg& header) {
  if (stopping()) return;
  std::string text = msgcat_format(mailbox_piece_refusal());
  report_formatted(text, key_log::yes, STATUS_ERROR);
  send_error_reply(header, HSINVTOUTMBX, 0, text.c_str());
}

// The answer to a transfer whose pieces stopped coming, to the client that sent it.
void transfer_timed_out(const mbx_msg& header) {
  report_key("ERR_IORTMOTMBX", key_log::yes, STATUS_ERROR);
  if (stopping()) return;
  std::string text = msgcat_format("ERR_READMBX", 35);
  report_formatted(text, key_log::yes, STATUS_ERROR);
  set_current_request(header, VK_NO_REF);
  send_error_reply(header, HSINVTOUTMBX, 0, text.c_str());
}

void serve_taken(vk_ref mailbox, const mbx_msg& header, const uint8_t* body, size_t length) {
  switch (assemble_segment(header, body, length)) {
    case PIECE_PLAIN:
      dispatch_request(mailbox, header, body, length);
      break;
    case PIECE_COMPLETE: {
      mbx_msg first = mailbox_joined_header();
      dispatch_request(mailbox, first, mailbox_joined_body(), mailbox_joined_length());
      mailbox_joined_release();
      break;
    }
    case PIECE_REFUSED:
      refuse_piece(header);
      break;
    case PIECE_TIMED_OUT:
      transfer_timed_out(header);
      break;
    default:
      break;  // more to come
  }
}

// Takes the next message of the mailbox into text-buffer slot 0 and serves it. False when the
// callback must end (the stop flag, or a kernel failure of -1).
bool take_and_serve(vk_ref mailbox, const mbx_msg& copied) {
  set_current_request(copied, mailbox);
  uint32_t room = std::max<uint32_t>(copied.length, 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    char* buffer = textbuf_reset(TEXT_SLOT_REQUEST, room);
    if (!buffer) {
      std::string text = msgcat_format("ERR_HSMEMORY");
      report_formatted(text, key_log::yes, STATUS_ERROR);
      send_error_reply(copied, HSMEMORY, 0, text.c_str());
      // Drop the message so that those behind it are still served.
      vk_discard_info info;
      vk_mbx_discard(own_task(), 0, mailbox, &info);
      return true;
    }
    mbx_msg header{};
    header.body = buffer;
    header.size = static_cast<uint16_t>(std::min<uint32_t>(textbuf_capacity(TEXT_SLOT_REQUEST), VK_MAX_BODY));
    int rc = vk_mbx_take(own_task(), mailbox, &header);
    if (rc != 0) rc = vk_last_error(own_task());
    if (rc == VK_E_EMPTY) return true;
    if (rc == VK_E_BUFFER && attempt == 0) {
      room = VK_MAX_BODY;
      continue;
    }
    if (rc != 0) {
      if (!stopping()) {
        std::string text = msgcat_format("ERR_READMBX", rc);
        report_formatted(text, key_log::yes, STATUS_ERROR);
        send_error_reply(copied, static_cast<int16_t>(rc), 0, text.c_str());
      }
      return rc != -1;
    }
    textbuf_set_length(TEXT_SLOT_REQUEST, header.length);
    serve_taken(mailbox, header, static_cast<const uint8_t*>(header.body), header.length);
    // An OPEN's body holds its password: served, it is wiped (the slot may have moved for the reply).
    if (static_cast<int16_t>(header.code) == FNC_HS_OPEN)
      os_wipe(textbuf_text(TEXT_SLOT_REQUEST), std::min<uint32_t>(header.length, textbuf_capacity(TEXT_SLOT_REQUEST)));
    return true;
  }
  return true;
}

// The poll between two requests: the alias control tags and the entry after them, never a mailbox.
void poll_between_requests() {
  const trigger_table& t = triggers();
  int n = std::min(t.alias_entries + 1, first_mailbox_entry());
  if (n > 0) wait_step(POLL_FOR_CHANGE, n);
}

// Serves the mailbox entries from index on once; -1 when the callback must end.
int serve_from(int index, int* served) {
  int total = 0;
  if (mailbox_scan(index, &total) != 0) return -1;
  *served = total;
  trigger_table& t = triggers();
  intake_state& s = intake();
  int first = first_mailbox_entry();
  for (int e = index; e < t.count && total > 0; ++e) {
    int32_t& waiting = t.waiting[e - first];
    while (waiting > 0) {
      if (s.next >= s.held) {
        mailbox_refill_headers(e);
        if (s.held == 0) {
          waiting = 0;
          break;
        }
      }
      mbx_msg copied = s.headers[s.next++];
      exec_group_more_waiting(total > 1);
      bool go_on = take_and_serve(t.refs[e], copied);
      clear_current_request();
      if (!go_on || stopping()) {
        exec_group_close();
        return -1;
      }
      --waiting;
      --total;
      exec_group_after_request();
      poll_between_requests();
    }
  }
  exec_group_close();
  return 0;
}

}  // namespace

int mailbox_add_request(vk_ref mailbox) {
  trigger_table& t = triggers();
  if (!trigger_table_grow(TRIGGER_AT_END, 1)) return -1;
  int index = trigger_register(mailbox, on_mailbox);
  if (index < 0) {
    trigger_table_trim();
    return -1;
  }
  t.mailbox_count += 1;
  t.waiting.resize(static_cast<size_t>(t.mailbox_count), 0);
  return index;
}

int mailbox_scan(int index, int* total) {
  *total = 0;
  if (stopping()) return -1;
  if (vk_lock(own_task()) != 0) return -1;
  trigger_table& t = triggers();
  intake_state& s = intake();
  s.held = s.next = 0;
  std::fill(t.waiting.begin(), t.waiting.end(), 0);
  int first = first_mailbox_entry();
  if (index < first || index >= t.count) {
    vk_unlock(own_task());
    return -1;
  }
  for (int e = index; e < t.count; ++e) {
    int count = 0;
    if (vk_mbx_count(own_task(), t.refs[e], &count) != 0) count = 0;
    t.waiting[e - first] = count;
    if (count > 0) {
      *total += count;
      mailbox_read_headers(t.refs[e], count);
    }
  }
  vk_unlock(own_task());
  return 0;
}

int32_t on_mailbox(const vk_value*, int index) {
  if (mailbox_transfer_open()) {
    for (const expired_transfer& e : mailbox_pieces_expire(own_task())) {
      if (!e.sender_gone) transfer_timed_out(e.first);
      else report_key("ERR_PIECE_SENDER_GONE", key_log::yes, STATUS_ERROR, static_cast<int>(e.first.sender));
    }
  }
  int served = 0;
  if (serve_from(index, &served) != 0) return -1;
  // Then from the first mailbox until nothing waits, so that no mailbox is left behind.
  do {
    if (serve_from(first_mailbox_entry(), &served) != 0) return -1;
  } while (served > 0);
  return 0;
}
