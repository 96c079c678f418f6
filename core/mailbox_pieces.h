// Joining an FNC_HS_EXEC request that a client sends in pieces (mbx_segment bodies): one transfer at
// a time, pieces in order, at most 120000 clock counts apart, every copy bounded by the declared total.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/kernel.h"

enum piece_outcome : int {
  PIECE_PLAIN = 0,       // not a piece: a plain request, to be dispatched as it is
  PIECE_DROPPED = 1,     // a later piece of a transfer already answered as timed out: no reply
  PIECE_MORE = 2,        // accepted, more to come
  PIECE_COMPLETE = 3,    // the joined request is ready (mailbox_joined_*)
  PIECE_REFUSED = -1,    // refused; any open transfer is abandoned
  PIECE_TIMED_OUT = -2,  // the previous piece is too long ago; the transfer is abandoned
};

inline constexpr uint32_t PIECE_TIMEOUT_COUNTS = 120000;

// Classifies a message just taken and, when it is a piece, adds it. A message is a piece when its
// function code is FNC_HS_EXEC and its body is 60008 bytes long, or when it is the short last piece
// of the open transfer (same sender and message id, a body beginning with a u32 of 0). A message of
// any code whose body begins with a u32 of 0 outside a transfer is a stray piece and refused, and
// one within a transfer that does not belong to it is refused too (the transfer goes on).
int mailbox_piece_take(const mbx_msg& header, const uint8_t* body, size_t length);

// The joined request after PIECE_COMPLETE: the first piece's header and the joined body (followed by
// a NUL), valid until the next mailbox_piece_take or mailbox_pieces_clear.
const mbx_msg& mailbox_joined_header();
const uint8_t* mailbox_joined_body();
uint32_t mailbox_joined_length();

// Whether a transfer is open, and the header of its first piece.
bool mailbox_transfer_open();

// Drops any transfer and clears the piece state (start-up, after a joined request was served).
void mailbox_pieces_clear();

// Abandons an open transfer whose last piece is more than the time-out ago; true when it did.
bool mailbox_pieces_expire();

// The clock the time-out is measured with (the kernel clock's milliseconds by default); tests set
// their own. Null restores the default.
void mailbox_pieces_set_clock(uint32_t (*clock)());
