// Encoder and decoder of the 22-byte mailbox message header.
#include "platform/kernel/mbx_msg.h"

namespace {

// Fields are little-endian whatever the host's order: put16 of 0x1234 writes 0x34, then 0x12.
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

void mbx_msg_encode(const mbx_msg& msg, uint8_t* out) {
  // The body offset field is always written as 0, because the body is kept apart from the header
  // in the slot's heap block.
  put32(out + MBX_OFF_BODY, 0);
  put16(out + MBX_OFF_SIZE, msg.size);
  put16(out + MBX_OFF_LENGTH, msg.length);
  put16(out + MBX_OFF_REPLY, msg.reply.type);
  put16(out + MBX_OFF_REPLY + 2, msg.reply.index);
  put16(out + MBX_OFF_RESERVED, msg.reserved);
  put16(out + MBX_OFF_CODE, msg.code);
  put32(out + MBX_OFF_ID, msg.id);
  put16(out + MBX_OFF_SENDER, msg.sender);
}

bool mbx_msg_decode(const uint8_t* in, size_t len, mbx_msg* msg) {
  // A buffer shorter than MBX_MSG_WIRE_SIZE is refused. body is set to null because the header
  // carries no usable pointer, and the offset field is not read.
  if (in == nullptr || msg == nullptr || len < MBX_MSG_WIRE_SIZE) return false;
  msg->body = nullptr;
  msg->size = get16(in + MBX_OFF_SIZE);
  msg->length = get16(in + MBX_OFF_LENGTH);
  msg->reply = vk_ref{get16(in + MBX_OFF_REPLY), get16(in + MBX_OFF_REPLY + 2)};
  msg->reserved = get16(in + MBX_OFF_RESERVED);
  msg->code = get16(in + MBX_OFF_CODE);
  msg->id = get32(in + MBX_OFF_ID);
  msg->sender = get16(in + MBX_OFF_SENDER);
  return true;
}
