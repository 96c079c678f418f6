// Mailbox operations: FIFO queues of (header, body) in the segment. Counting, copying headers and
// taking walk the same queue from its oldest message, so they see the same order. Bodies go to the
// segment's bounded heap; a full mailbox, slot table or heap is an error, never a wait.
#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_state.h"

using namespace vkseg;

namespace {

// The mailbox tag of a reference, or null with *error set.
tag_rec* mailbox(const segment& s, vk_ref ref, int* error) {
  // find_tag gives a negative index for an unknown reference (VK_E_TAG); a found index that tag_at
  // cannot resolve means the segment's table is inconsistent (VK_E_DAMAGED). A tag of another type
  // gives VK_E_TYPE.
  int k = find_tag(s, ref);
  tag_rec* t = k < 0 ? nullptr : tag_at(s, uint32_t(k));
  if (t == nullptr) *error = k < 0 ? VK_E_TAG : VK_E_DAMAGED;
  else if (t->type != VK_MAILBOX) *error = VK_E_TYPE;
  else return t;
  return nullptr;
}

// The queued messages from the head, with every link checked.
template <class F>
int walk(const segment& s, const tag_rec& t, int max, F&& each) {
  // Visits at most max messages from the head. A slot index that does not resolve stops the walk
  // with VK_E_DAMAGED, after each has already seen the messages before it.
  uint32_t cur = t.head;
  for (int i = 0; i < max && cur != NONE; ++i) {
    msg_slot* m = slot_at(s, cur);
    if (m == nullptr) return VK_E_DAMAGED;
    each(*m);
    cur = m->next;
  }
  return 0;
}

// Shared by vk_send and vk_put. All checks, including the body allocation, come before the free
// slot is unlinked, so a refusal leaves the slot table as it was.
int put(int16_t task, int16_t dest, vk_ref ref, const mbx_msg* msg, bool check_dest) {
  call c(task);
  if (!c.ok()) return -1;
  if (msg == nullptr || (msg->length > 0 && msg->body == nullptr)) return c.fail(VK_E_ARG);
  guard g(*c.s);
  if (g.error() != 0) return c.fail(g.error());
  int err = 0;
  tag_rec* t = mailbox(*c.s, ref, &err);
  if (t == nullptr) return c.fail(err);
  if (check_dest) {
    // dest is a 1-based task number: dest 3 means slot 2, and it passes the owner test only when
    // the mailbox's owner is negative (any task) or 2. A dest of 0 or less gives VK_E_DEST.
    task_slot* d = dest > 0 ? task_at(*c.s, uint32_t(dest - 1)) : nullptr;
    if (d == nullptr || d->state != TASK_REGISTERED) return c.fail(VK_E_DEST);
    if (t->owner >= 0 && t->owner != int32_t(dest - 1)) return c.fail(VK_E_DEST);
  }
  header* h = c.s->hdr();
  // The mailbox's own depth and the segment-wide free slot list both bound the queue, and both
  // report VK_E_MBX_FULL; a full heap reports heap_alloc's own error.
  if (t->count >= t->depth || h->free_slot == NONE) return c.fail(VK_E_MBX_FULL);
  msg_slot* m = slot_at(*c.s, h->free_slot);
  if (m == nullptr) return c.fail(VK_E_DAMAGED);
  uint32_t body_off = NONE;
  // An empty body takes no heap block and leaves body_off at NONE, which drop_head checks to skip
  // the free.
  if (msg->length > 0) {
    if (int rc = heap_alloc(*c.s, msg->length, &body_off)) return c.fail(rc);
    uint8_t* dst = heap_body(*c.s, body_off, msg->length);
    if (dst == nullptr) return c.fail(VK_E_DAMAGED);
    std::memcpy(dst, msg->body, msg->length);
    reinterpret_cast<block_head*>(dst - sizeof(block_head))->state = BLOCK_QUEUED;
  }
  uint32_t idx = h->free_slot;
  h->free_slot = m->next;
  h->free_slots--;
  // The stored header is a copy: size becomes the body length and sender the calling task,
  // whatever the caller put there, and the caller's struct is not touched.
  mbx_msg stamped = *msg;
  stamped.size = msg->length;
  stamped.sender = uint16_t(task);  // replies go to the task that really sent
  mbx_msg_encode(stamped, m->header);
  m->body_off = body_off;
  m->next = NONE;
  // Appends at the tail; when the queue is empty (tail NONE) the new slot becomes the head as
  // well.
  msg_slot* last = t->tail == NONE ? nullptr : slot_at(*c.s, t->tail);
  if (last != nullptr) last->next = idx;
  else t->head = idx;
  t->tail = idx;
  t->count++;
  announce(*c.s, *t, c.t);
  return 0;
}

// Unlinks the oldest message and frees it. Called with the mutex held and the queue not empty.
void drop_head(const segment& s, tag_rec& t, msg_slot& m) {
  // The freed slot goes to the front of the free list, so the slot freed last is reused first.
  // count is clamped at zero instead of wrapping below it.
  header* h = s.hdr();
  uint32_t idx = t.head;
  t.head = m.next;
  if (t.head == NONE) t.tail = NONE;
  t.count = t.count > 0 ? t.count - 1 : 0;
  if (m.body_off != NONE) heap_free(s, m.body_off);
  m.body_off = NONE;
  m.next = h->free_slot;
  h->free_slot = idx;
  h->free_slots++;
}

}  // namespace

int vk_mbx_count(int16_t task, vk_ref ref, int* count) {
  call c(task);
  if (!c.ok()) return -1;
  if (count == nullptr) return c.fail(VK_E_ARG);
  guard g(*c.s);
  if (g.error() != 0) return c.fail(g.error());
  int err = 0;
  tag_rec* t = mailbox(*c.s, ref, &err);
  if (t == nullptr) return c.fail(err);
  // A count above the total number of slots cannot be real, so it is reported as damage instead of
  // being passed on.
  if (t->count > c.s->hdr()->slot_count) return c.fail(VK_E_DAMAGED);
  *count = int(t->count);
  return 0;
}

int vk_mbx_peek(int16_t task, vk_ref ref, mbx_msg* headers, int max, int* copied) {
  call c(task);
  if (!c.ok()) return -1;
  if (headers == nullptr || copied == nullptr || max < 0) return c.fail(VK_E_ARG);
  guard g(*c.s);
  if (g.error() != 0) return c.fail(g.error());
  int err = 0;
  tag_rec* t = mailbox(*c.s, ref, &err);
  if (t == nullptr) return c.fail(err);
  int n = 0;
  // headers must have room for max entries. Messages stay queued, and *copied is set even when a
  // broken link ends the walk early.
  int rc = walk(*c.s, *t, max, [&](msg_slot& m) { mbx_msg_decode(m.header, sizeof m.header, &headers[n++]); });
  *copied = n;
  return rc == 0 ? 0 : c.fail(rc);
}

int vk_mbx_take(int16_t task, vk_ref ref, mbx_msg* header) {
  call c(task);
  if (!c.ok()) return -1;
  if (header == nullptr) return c.fail(VK_E_ARG);
  guard g(*c.s);
  if (g.error() != 0) return c.fail(g.error());
  int err = 0;
  tag_rec* t = mailbox(*c.s, ref, &err);
  if (t == nullptr) return c.fail(err);
  // Only the owning task may take; c.slot is 0-based, like owner.
  if (t->owner >= 0 && t->owner != int32_t(c.slot)) return c.fail(VK_E_DEST);
  if (t->head == NONE) return c.fail(VK_E_EMPTY);
  msg_slot* m = slot_at(*c.s, t->head);
  if (m == nullptr) return c.fail(VK_E_DAMAGED);
  mbx_msg got;
  mbx_msg_decode(m->header, sizeof m->header, &got);
  if (got.length > 0) {
    // header->size is the room of the caller's buffer: room 64 for a 100-byte body gives
    // VK_E_BUFFER and the message stays queued. A zero-length message needs no buffer, and size
    // itself is not overwritten.
    if (header->body == nullptr || got.length > header->size) return c.fail(VK_E_BUFFER);
    const uint8_t* src = m->body_off == NONE ? nullptr : heap_body(*c.s, m->body_off, got.length);
    if (src == nullptr) return c.fail(VK_E_DAMAGED);
    std::memcpy(header->body, src, got.length);
  }
  header->length = got.length;
  header->reply = got.reply;
  header->reserved = got.reserved;
  header->code = got.code;
  header->id = got.id;
  header->sender = got.sender;
  drop_head(*c.s, *t, *m);
  return 0;
}

int vk_mbx_discard(int16_t task, int16_t owner, vk_ref ref, vk_discard_info* info) {
  call c(task);
  if (!c.ok()) return -1;
  guard g(*c.s);
  if (g.error() != 0) return c.fail(g.error());
  int err = 0;
  tag_rec* t = mailbox(*c.s, ref, &err);
  if (t == nullptr) return c.fail(err);
  // owner is a 1-based task number checked against the mailbox's owner; 0 or less skips the check,
  // so the caller need not own the mailbox. info is optional.
  if (owner > 0 && t->owner >= 0 && t->owner != int32_t(owner - 1)) return c.fail(VK_E_DEST);
  if (t->head == NONE) return c.fail(VK_E_EMPTY);
  msg_slot* m = slot_at(*c.s, t->head);
  if (m == nullptr) return c.fail(VK_E_DAMAGED);
  mbx_msg got;
  mbx_msg_decode(m->header, sizeof m->header, &got);
  if (info != nullptr) *info = vk_discard_info{got.length, got.id};
  drop_head(*c.s, *t, *m);
  return 0;
}

int vk_send(int16_t task, int16_t dest_task, vk_ref mbx, const mbx_msg* header) {
  return put(task, dest_task, mbx, header, true);
}

int vk_put(int16_t task, vk_ref mbx, const mbx_msg* header) { return put(task, 0, mbx, header, false); }
