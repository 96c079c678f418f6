// Encoder and decoder of the dBASE IV file header and field descriptors.
#include "platform/xbase/dbf_format.h"

#include <cstring>

void dbf_encode_date(int year, int month, int day, std::uint8_t out[3]) {
  out[0] = std::uint8_t(year - 1900);
  out[1] = std::uint8_t(month);
  out[2] = std::uint8_t(day);
}

void dbf_encode_header(const DbfHeader& h, std::uint8_t out[kDbfHeaderSize]) {
  std::memset(out, 0, kDbfHeaderSize);
  out[0] = h.version;
  dbf_encode_date(h.year, h.month, h.day, out + kDbfOffDate);
  dbf_put_u32(out + kDbfOffCount, h.record_count);
  dbf_put_u16(out + 8, h.header_length);
  dbf_put_u16(out + 10, h.record_length);
  dbf_put_u16(out + 12, h.reserved);
  out[kDbfOffIncomplete] = h.incomplete;
  out[kDbfOffMdxFlag] = h.production_index;
  out[29] = h.language;
}

bool dbf_decode_header(const std::uint8_t* in, std::size_t length, DbfHeader* h) {
  if (length < std::size_t(kDbfHeaderSize)) return false;
  // Bits 0-2 give the level (3 for III and IV); bit 7 (or 3) marks a memo file, which we cannot keep.
  if ((in[0] & 0x07) != 3 || (in[0] & 0x88) != 0) return false;
  h->version = in[0];
  // Some writers store the year modulo 100: read below 80 as 2000 + y (as other readers do).
  int y = in[1];
  h->year = y >= 100 ? 1900 + y : (y < 80 ? 2000 + y : 1900 + y);
  h->month = in[2];
  h->day = in[3];
  h->record_count = dbf_get_u32(in + kDbfOffCount);
  h->header_length = std::uint16_t(dbf_get_u16(in + 8));
  h->record_length = std::uint16_t(dbf_get_u16(in + 10));
  h->reserved = std::uint16_t(dbf_get_u16(in + 12));
  h->incomplete = in[kDbfOffIncomplete];
  h->production_index = in[kDbfOffMdxFlag];
  h->language = in[29];
  return true;
}

void dbf_encode_descriptor(const DbfDescriptor& f, std::uint8_t out[kDbfDescriptorSize]) {
  std::memset(out, 0, kDbfDescriptorSize);
  std::memcpy(out, f.name.data(), f.name.size() < 10 ? f.name.size() : 10);
  out[11] = std::uint8_t(f.type);
  out[16] = std::uint8_t(f.width);
  out[17] = std::uint8_t(f.type == 'C' ? 0 : f.decimals);  // readers take byte 17 of C as width
  out[31] = f.index_flag;
}

bool dbf_decode_descriptor(const std::uint8_t* in, std::size_t length, DbfDescriptor* f) {
  if (length < std::size_t(kDbfDescriptorSize)) return false;
  std::size_t n = 0;
  while (n < 11 && in[n] != 0) ++n;
  if (n == 0 || n == 11) return false;
  f->name.assign(reinterpret_cast<const char*>(in), n);
  for (char& c : f->name)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  f->type = char(in[11]);
  f->width = in[16];
  f->decimals = in[17];
  if (f->type == 'C') {  // wide character fields keep the high byte of the width in byte 17
    f->width += 256 * in[17];
    f->decimals = 0;
  }
  f->index_flag = in[31];
  return true;
}

bool dbf_valid_field_name(const std::string& name) {
  if (name.empty() || name.size() > 10) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!alpha(name[0])) return false;
  for (char c : name)
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  return true;
}

bool dbf_valid_field(const DbfDescriptor& f) {
  if (!dbf_valid_field_name(f.name)) return false;
  switch (f.type) {
    case 'C': return f.width >= 1 && f.width <= 255 && f.decimals == 0;  // the catalogue needs 255
    case 'N':
    case 'F':
      return f.width >= 1 && f.width <= 20 && f.decimals >= 0 && f.decimals <= 18 &&
             (f.decimals == 0 || f.decimals <= f.width - 2);
    // CCYYMMDD, optionally followed by the time of day (hhmmss and milliseconds).
    case 'D': return f.width >= 8 && f.width <= 17 && f.decimals == 0;
    case 'L': return f.width == 1 && f.decimals == 0;
    default: return false;
  }
}
