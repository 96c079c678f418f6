// Tag reference: 32 bits naming a tag of the kernel's real-time database as two 16-bit halves.
#pragma once

#include <cstdint>

struct vk_ref {
  uint16_t type = 0xFFFF;   // first half ("type"); 0xFFFF (-1) in the no-tag reference
  uint16_t index = 0xFFFF;  // second half
};

inline constexpr vk_ref VK_NO_REF{0xFFFF, 0xFFFF};

inline constexpr bool operator==(vk_ref a, vk_ref b) { return a.type == b.type && a.index == b.index; }
inline constexpr bool operator!=(vk_ref a, vk_ref b) { return !(a == b); }

// The -1:-1 reference: no tag; as a reply mailbox, no reply wanted.
inline constexpr bool vk_ref_is_none(vk_ref r) { return r == VK_NO_REF; }

// The 32-bit form: type half in the low 16 bits, as it lies little-endian in records (u16 type, u16 index).
inline constexpr uint32_t vk_ref_pack(vk_ref r) { return uint32_t(r.type) | (uint32_t(r.index) << 16); }
inline constexpr vk_ref vk_ref_unpack(uint32_t v) { return vk_ref{uint16_t(v & 0xFFFF), uint16_t(v >> 16)}; }
