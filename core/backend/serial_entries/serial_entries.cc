// sv_set_serialid, sv_read_serialid and sv_next_serialid of the contract, as the kit's SERIAL
// statements with the back-end's texts and hooks.
// A refused allocation of theirs answers as memory refused.
#include "core/backend/backend_kit.h"
#include "core/backend/serial_kit.h"

int sv_set_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t start, int16_t increment) {
  return sv_memory_guarded(
      [&] { return sv_serial_set(sv_serial_hooks(), session, table_ref, key_ref, start, increment); }, -1);
}

int sv_read_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t* value) {
  return sv_memory_guarded([&] { return sv_serial_read(sv_serial_hooks(), session, table_ref, key_ref, value); }, -1);
}

int sv_next_serialid(SVSESS* session, char* table_ref, char* key_ref, int32_t* value) {
  return sv_memory_guarded([&] { return sv_serial_next(sv_serial_hooks(), session, table_ref, key_ref, value); }, -1);
}
