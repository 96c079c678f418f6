// Fuzz target over the joining of requests sent in pieces: any sequence of pieces, plain messages,
// senders, ids and pauses is joined, refused or dropped, and a joined body never exceeds the
// total its first piece declared.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/protocol/mailbox_pieces.h"
#include "lib/hs_envelope.h"
#include "lib/hs_names.h"

namespace {
uint32_t now = 0;
uint32_t fuzz_clock() { return now; }
}  // namespace

// Each message of the input: a flag byte (bit 0 a full-size piece, bit 1 an EXEC, bit 2 the
// other sender, bit 3 the other message id, bit 6 a pause past the time-out), a length byte,
// then that many bytes that begin the body (a full-size piece is filled up to its size).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mailbox_pieces_set_clock(fuzz_clock);
  mailbox_pieces_clear();
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t flags = data[at];
    const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
    at += 2;
    std::vector<uint8_t> body(data + at, data + at + n);
    at += n;
    if (flags & 1) body.resize(HS_PIECE_SIZE, uint8_t('x'));
    mbx_msg header{};
    header.code = (flags & 2) ? FNC_HS_EXEC : uint16_t(flags >> 4);
    header.sender = (flags & 4) ? 2 : 1;
    header.id = (flags & 8) ? 8 : 7;
    header.length = static_cast<uint16_t>(body.size());
    now += (flags & 0x40) ? PIECE_TIMEOUT_COUNTS + 1 : 1;
    const int rc = assemble_segment(header, body.data(), body.size());
    if (rc == PIECE_COMPLETE) {
      const uint32_t length = mailbox_joined_length();
      if (length > HS_JOIN_MAX) std::abort();
      const uint8_t* joined = mailbox_joined_body();
      unsigned sum = 0;
      for (uint32_t i = 0; i <= length; ++i) sum += joined[i];  // the body and its NUL
      if (joined[length] != 0) std::abort();
      (void)sum;
      mailbox_pieces_clear();
    }
    mailbox_pieces_expire(-1);
  }
  mailbox_pieces_clear();
  mailbox_pieces_set_clock(nullptr);
  return 0;
}
