// The 22-byte header's wire form: field offsets, little-endian, pointer field always 0.
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/mbx_msg.h"

TEST(MbxMsg, WireLayoutAndRoundTrip) {
  char body[4] = {};
  mbx_msg m;
  m.body = body;
  m.size = 0x1234;
  m.length = 0x0102;
  m.reply = vk_ref{7, 0xFFFE};
  m.reserved = 0;
  m.code = 11;
  m.id = 0x0A0B0C0D;
  m.sender = 3;
  uint8_t w[MBX_MSG_WIRE_SIZE];
  // The header is written into exactly MBX_MSG_WIRE_SIZE bytes.
  mbx_msg_encode(m, w);
  // The body pointer goes out as four zero bytes; after it come size, length, both parts of reply,
  // reserved, code, id and sender, each low byte first, so 0x1234 is written 0x34, 0x12 and the 22
  // bytes are filled.
  const std::vector<uint8_t> want = {0, 0, 0, 0, 0x34, 0x12, 0x02, 0x01, 7, 0, 0xFE, 0xFF,
                                     0, 0, 11, 0, 0x0D, 0x0C, 0x0B, 0x0A, 3, 0};
  EXPECT_EQ(std::vector<uint8_t>(w, w + sizeof w), want);

  mbx_msg back;
  ASSERT_TRUE(mbx_msg_decode(w, sizeof w, &back));
  // Decoding can only give a null body, as no pointer travels.
  EXPECT_EQ(back.body, nullptr);
  EXPECT_EQ(back.size, m.size);
  EXPECT_EQ(back.length, m.length);
  EXPECT_EQ(back.reply, m.reply);
  EXPECT_EQ(back.code, m.code);
  EXPECT_EQ(back.id, m.id);
  EXPECT_EQ(back.sender, m.sender);
  // One byte short of the wire size is refused.
  EXPECT_FALSE(mbx_msg_decode(w, sizeof w - 1, &back));
}
