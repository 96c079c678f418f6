// The mailbox message header: the record that travels with every message through the kernel, and its
// 22-byte little-endian wire form (the form kept in the kernel's segment and shown in traces).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/tag_ref.h"

// In memory the header carries a native body pointer; on the wire that field is always 0, so no
// pointer ever travels in a 32-bit field.
struct mbx_msg {
  void* body = nullptr;    // take: the caller's buffer; send: the body to copy
  uint16_t size = 0;       // take: room of the body buffer; send: the body length
  uint16_t length = 0;     // body length
  vk_ref reply = VK_NO_REF;  // reply mailbox; -1:-1 in replies, or "no reply wanted" in a request
  uint16_t reserved = 0;   // 0 in everything a historian sends
  uint16_t code = 0;       // function code in a request, status in a reply
  uint32_t id = 0;         // message id; a reply carries the id of its request
  uint16_t sender = 0;     // sender task number (stamped by the kernel on send and put)
};

inline constexpr size_t MBX_MSG_WIRE_SIZE = 22;

// Wire layout offsets.
inline constexpr size_t MBX_OFF_BODY = 0;      // u32, always 0 on the wire
inline constexpr size_t MBX_OFF_SIZE = 4;      // u16
inline constexpr size_t MBX_OFF_LENGTH = 6;    // u16
inline constexpr size_t MBX_OFF_REPLY = 8;     // u32 tag reference: u16 type, u16 index
inline constexpr size_t MBX_OFF_RESERVED = 12; // u16
inline constexpr size_t MBX_OFF_CODE = 14;     // u16
inline constexpr size_t MBX_OFF_ID = 16;       // u32
inline constexpr size_t MBX_OFF_SENDER = 20;   // u16

// Encodes the header into out[0..21]; the body pointer is written as 0.
void mbx_msg_encode(const mbx_msg& msg, uint8_t* out);

// Decodes in[0..len-1]; false when fewer than 22 bytes are given. The body pointer is left null.
bool mbx_msg_decode(const uint8_t* in, size_t len, mbx_msg* msg);
