// Global tags: the tags of the real-time database that a domain's global.ct names under numeric
// keys (11 the minute tag, 10 the timer tick that times a client's waits and wakes DSN_ARCV), and
// the walk along a chain of parent domains in ct/domain.ct.
//
// global.ct, table 0, 8-byte records: u32 key, u32 tag reference (u16 type, u16 index).
// ct/domain.ct, table 0, 44-byte records: 16-byte domain name, 16-byte parent name, 12 unused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/tag_ref.h"

inline constexpr uint32_t CT_KEY_WINDOW_PUMP = 10;
inline constexpr uint32_t CT_KEY_MINUTE = 11;
inline constexpr uint32_t ct_global_record_size = 8;
inline constexpr uint32_t ct_domain_record_size = 44;
inline constexpr size_t ct_domain_name_max = 15;   // VQDOMAIN from the kernel's environment
inline constexpr size_t ct_app_dir_max = 127;      // VQAPP from the kernel's environment

// Reads VQDOMAIN and VQAPP from the kernel's environment (-1, nothing changed, when either is
// missing or longer than its limit), sets every reference to none and returns
// ct_global_lookup under the application directory.
int ct_resolve_global_tags(vk_ref* refs, int count, const uint32_t* keys);

// Opens <base>/<domain lower-cased>/ct/global.ct and fills each reference that is still none
// from the first unused record with its key. Returns the number filled, or -1 when the archive
// cannot be opened, its table 0 cannot be selected or its records are not 8 bytes.
int ct_global_lookup(vk_ref* refs, int count, const uint32_t* keys, const char* base,
                     const char* domain);

// Kept for the library's other users; none of the historians calls it.
// The same along the chain of domains of <base>/ct/domain.ct, nearest domain first; a domain
// whose global.ct cannot be used is passed over. -1 when domain.ct cannot be used.
int ct_domain_lookup(vk_ref* refs, int count, const uint32_t* keys, const char* base,
                     const char* domain);
