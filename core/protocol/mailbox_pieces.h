// Joining FNC_HS_EXEC requests that clients send in pieces (mbx_segment bodies): one transfer per
// sender at a time, each growing as its pieces arrive, pieces in order, at most 120000 clock counts
// apart, every copy bounded by the declared total; one sender's transfer never stands in the way
// of another's. A transfer whose sender has left the kernel is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/kernel/kernel.h"

enum piece_outcome : int {
  PIECE_PLAIN = 0,       // not a piece: a plain request, to be dispatched as it is
  PIECE_DROPPED = 1,     // a later piece of a transfer already answered as timed out: no reply
  PIECE_MORE = 2,        // accepted, more to come
  PIECE_COMPLETE = 3,    // the joined request is ready (mailbox_joined_*)
  PIECE_REFUSED = -1,    // refused (mailbox_piece_refusal says why); a transfer it broke is abandoned
  PIECE_TIMED_OUT = -2,  // the previous piece is too long ago; the transfer is abandoned
};

inline constexpr uint32_t PIECE_TIMEOUT_COUNTS = 120000;

// Classifies a message just taken and, when it is a piece, adds it to its sender's transfer. A
// message is a piece when its function code is FNC_HS_EXEC and its body is 60008 bytes long, or
// when it is the short last piece of its sender's open transfer (same message id and reply
// mailbox, a body beginning with a u32 of 0). A message of any code whose body begins with a u32
// of 0 outside a transfer is a stray piece and refused, and one that does not belong to its
// sender's open transfer is refused too (the transfer goes on). A sender's new first piece abandons
// its older transfer.
int assemble_segment(const mbx_msg& header, const uint8_t* body, size_t length);

// The catalogue key of the last refusal: ERR_INVTOUTMBX (a piece without its start),
// ERR_PIECE_TOTAL (a total out of range), ERR_PIECE_ORDER (a piece that does not follow the last
// one) or ERR_PIECE_MEMORY (the transfers would hold more than they may).
const char* mailbox_piece_refusal();

// The joined request after PIECE_COMPLETE: the first piece's header and the joined body (followed by
// a NUL), valid until the next assemble_segment, mailbox_joined_release or mailbox_pieces_clear.
const mbx_msg& mailbox_joined_header();
const uint8_t* mailbox_joined_body();
uint32_t mailbox_joined_length();
// Frees the joined request once it was served.
void mailbox_joined_release();

// Whether any transfer is open.
bool mailbox_transfer_open();

// Drops every transfer and clears the piece state (start-up).
void mailbox_pieces_clear();

// Abandons every open transfer whose last piece is more than the time-out ago, and every one whose
// sender has left the kernel (asked as own_task); their first pieces' headers (a timed-out one is answered, one whose
// sender left only logged).
struct expired_transfer {
  mbx_msg first;
  bool sender_gone;
};
std::vector<expired_transfer> mailbox_pieces_expire(int16_t own_task);

// The clock the time-out is measured with (the kernel clock's milliseconds by default); tests set
// their own. Null restores the default.
void mailbox_pieces_set_clock(uint32_t (*clock)());
