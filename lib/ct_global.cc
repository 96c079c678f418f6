// Global tags through global.ct and the domain chain of ct/domain.ct.
#include "lib/ct_global.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "lib/byte_order.h"
#include "lib/ct_archive.h"
#include "lib/text_format.h"
#include "platform/kernel/kernel.h"

namespace {

// Width of each of the two name fields at the start of a 44-byte domain.ct record.
constexpr size_t domain_field = 16;

// Lengths must match before any character is compared. Each byte is cast to unsigned char, so
// bytes above 127 reach tolower in range.
bool same_text_any_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Reads a kernel environment value of at most max characters; false when missing or longer.
bool kernel_env(const char* name, size_t max, std::string* out) {
  char value[VK_TEXT_SIZE] = {};
  if (vk_environment(name, value, sizeof value) != 0) return false;
  // Forces a terminator even when the kernel filled the whole buffer. An empty value is treated
  // the same as a missing one.
  value[sizeof value - 1] = 0;
  const size_t n = std::strlen(value);
  if (n == 0 || n > max) return false;
  out->assign(value, n);
  return true;
}

}  // namespace

int ct_global_lookup(vk_ref* refs, int count, const uint32_t* keys, const char* base,
                     const char* domain) {
  if (refs == nullptr || keys == nullptr || domain == nullptr || count < 0) return -1;
  // The copy keeps the terminator so that text_lower can work in place. For example, "Plant" gives
  // "plant/ct/global.ct", opened under base.
  std::vector<char> lower(domain, domain + std::strlen(domain) + 1);
  text_lower(lower.data());
  const std::string path = text_sformat("%s/ct/global.ct", lower.data());

  ct_handle h;
  if (ct_open(&h, base, path.c_str()) != CT_OK) return -1;
  // Records of any size but 8 mean a table of another layout; the archive is closed before -1 is
  // returned.
  if (ct_select(&h, 0) != CT_OK || h.table.record_size != ct_global_record_size) {
    ct_close(&h);
    return -1;
  }
  int found = 0;
  uint8_t record[ct_global_record_size];
  // The scan stops once count references are filled. A failing read ends it early but keeps what
  // was found so far.
  for (uint32_t j = 0; j < h.table.record_count && found < count; ++j) {
    if (ct_read_record(&h, record, j) != CT_OK) break;
    le_reader r{record};
    const uint32_t key = le_read_u32(r);
    const vk_ref tag = vk_ref_unpack(le_read_u32(r));
    // Each record fills at most one reference: the first one still none with its key. Two
    // references with the same key therefore need two records, and a reference already filled is
    // never overwritten.
    for (int k = 0; k < count; ++k) {
      if (vk_ref_is_none(refs[k]) && keys[k] == key) {
        refs[k] = tag;
        ++found;
        break;
      }
    }
  }
  ct_close(&h);
  return found;
}

int ct_resolve_global_tags(vk_ref* refs, int count, const uint32_t* keys) {
  if (refs == nullptr || keys == nullptr || count < 0) return -1;
  std::string domain, app;
  if (!kernel_env("VQDOMAIN", ct_domain_name_max, &domain) ||
      !kernel_env("VQAPP", ct_app_dir_max, &app))
    return -1;
  // References are cleared only after both environment values were read, so a -1 from above leaves
  // them untouched.
  for (int k = 0; k < count; ++k) refs[k] = VK_NO_REF;
  return ct_global_lookup(refs, count, keys, app.c_str(), domain.c_str());
}

int ct_domain_lookup(vk_ref* refs, int count, const uint32_t* keys, const char* base,
                     const char* domain) {
  if (refs == nullptr || keys == nullptr || domain == nullptr || count < 0) return -1;
  ct_handle h;
  if (ct_open(&h, base, "ct/domain.ct") != CT_OK) return -1;
  if (ct_select(&h, 0) != CT_OK || h.table.record_size != ct_domain_record_size) {
    ct_close(&h);
    return -1;
  }
  // Cleared only once domain.ct is usable. The lookups below never overwrite a filled reference,
  // so a nearer domain's tag wins over a parent's.
  for (int k = 0; k < count; ++k) refs[k] = VK_NO_REF;

  int total = 0;
  std::string current = domain;
  // A chain can name at most every record once; a longer walk is a loop in the table.
  for (uint64_t step = 0; !current.empty() && step <= h.table.record_count; ++step) {
    // A -1 from a domain whose global.ct cannot be used adds nothing, and the walk goes on to that
    // domain's parent.
    const int found = ct_global_lookup(refs, count, keys, base, current.c_str());
    if (found > 0) total += found;
    if (total >= count) break;
    std::string parent;
    bool matched = false;
    uint8_t record[ct_domain_record_size];
    // The first record whose name matches in any case gives the parent, with its leading blanks
    // dropped. An empty parent ends the walk at the loop test.
    for (uint32_t j = 0; j < h.table.record_count && !matched; ++j) {
      if (ct_read_record(&h, record, j) != CT_OK) break;
      le_reader r{record};
      const std::string name = le_read_text(r, domain_field);
      std::string up = le_read_text(r, domain_field);
      if (!same_text_any_case(name, current)) continue;
      size_t lead = 0;
      while (lead < up.size() && std::isspace(static_cast<unsigned char>(up[lead]))) ++lead;
      parent = up.substr(lead);
      matched = true;
    }
    // A domain with no record of its own ends the chain.
    if (!matched) break;
    current = parent;
  }
  ct_close(&h);
  return total;
}
