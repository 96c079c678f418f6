// Zeroing allocation and the piecewise sending of long messages.
#include "lib/hs_send.h"

#include <cstdlib>
#include <cstring>

#include "lib/hs_envelope.h"

// A zero size is raised to 1 byte so that success gives a usable block.
void* hs_alloc(size_t size) { return std::calloc(size ? size : 1, 1); }

void hs_free(void* block) { std::free(block); }

namespace {

// dest_task < 0: put (client side); otherwise send to that task.
int send_pieces(int16_t own_task, int16_t dest_task, vk_ref mailbox, mbx_msg header, uint32_t total) {
  // One block of 60008 bytes is reused for every piece.
  auto* piece = static_cast<uint8_t*>(hs_alloc(HS_PIECE_SIZE));
  if (!piece) return -1;
  const auto* body = static_cast<const uint8_t*>(header.body);
  uint32_t count = mbx_segment_count(total);
  int result = 0;
  vk_lock(own_task);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = i * HS_PIECE_DATA;
    // Every piece but the last carries 60000 data bytes. For example, total 130000 gives pieces of
    // 60000, 60000 and 10000 with to_come 2, 1 and 0.
    uint32_t n = (i + 1 == count) ? total - offset : HS_PIECE_DATA;
    mbx_segment_encode(mbx_segment{count - 1 - i, total}, piece);
    std::memcpy(piece + HS_PIECE_HEAD, body + offset, n);
    mbx_msg h = header;
    h.body = piece;
    // At most 60008, which fits the 16-bit size and length.
    h.size = h.length = static_cast<uint16_t>(n + HS_PIECE_HEAD);
    int rc = dest_task >= 0 ? vk_send(own_task, dest_task, mailbox, &h) : vk_put(own_task, mailbox, &h);
    if (rc != 0) {
      result = vk_last_error(own_task);
      // A failure with no recorded error number still returns nonzero, as -1.
      if (result == 0) result = -1;
      break;
    }
  }
  vk_unlock(own_task);
  hs_free(piece);
  return result;
}

}  // namespace

int hs_send_chunked(int16_t own_task, int16_t dest_task, vk_ref mailbox, mbx_msg header, uint32_t total) {
  // A negative destination would select put inside send_pieces, so it is refused here.
  if (dest_task < 0) return -1;
  return send_pieces(own_task, dest_task, mailbox, header, total);
}

int hs_put_chunked(int16_t own_task, vk_ref mailbox, mbx_msg header, uint32_t total) {
  return send_pieces(own_task, -1, mailbox, header, total);
}
