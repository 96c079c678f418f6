// Placeholder bodies until the calls run on the server.
#include "platform/oci/oci.h"

// Fails the build unless cda_def has exactly OCI_CDA_SIZE bytes, so the cursor data area a program
// allocates matches the layout these calls take.
static_assert(sizeof(cda_def) == OCI_CDA_SIZE, "the cursor data area is 64 bytes");

extern "C" {
// Logon returns OCI_INTERNAL whatever it is given. Logoff, commit and rollback below report 0.
int olog(lda_def*, uint8_t*, const char*, int, const char*, int, const char*, int, uint32_t) { return OCI_INTERNAL; }
int ologof(lda_def*) { return 0; }
int ocom(lda_def*) { return 0; }
int orol(lda_def*) { return 0; }
// Opening, parsing, binding, defining, describing, executing and fetching each return OCI_INTERNAL
// without touching their arguments.
int oopen(cda_def*, lda_def*, const char*, int, int, const char*, int) { return OCI_INTERNAL; }
int oclose(cda_def*) { return 0; }
int oparse(cda_def*, const char*, int32_t, int, uint32_t) { return OCI_INTERNAL; }
int obndrn(cda_def*, int, void*, int, int, int, int16_t*, const char*, int, int) { return OCI_INTERNAL; }
int obndra(cda_def*, const char*, int, void*, int, int, int, int16_t*, uint16_t*, uint16_t*, uint32_t,
           uint32_t*, const char*, int, int) { return OCI_INTERNAL; }
int odefin(cda_def*, int, void*, int, int, int, int16_t*, const char*, int, int, uint16_t*, uint16_t*) {
  return OCI_INTERNAL;
}
int odescr(cda_def*, int, int32_t*, int16_t*, char*, int32_t*, int32_t*, int16_t*, int16_t*, int16_t*) {
  return OCI_INTERNAL;
}
int odessp(lda_def*, const char*, size_t, uint8_t*, size_t, uint8_t*, size_t, uint16_t*, uint16_t*, uint16_t*,
           char (*)[OCI_ARG_NAME_SIZE], uint16_t*, uint16_t*, uint8_t*, uint8_t*, uint32_t*, int16_t*, int16_t*,
           uint8_t*, uint32_t*, uint32_t*) { return OCI_INTERNAL; }
int oexec(cda_def*) { return OCI_INTERNAL; }
int oexn(cda_def*, int, int) { return OCI_INTERNAL; }
int ofetch(cda_def*) { return OCI_INTERNAL; }
int ofen(cda_def*, int) { return OCI_INTERNAL; }
// Empties the message buffer when it has room for at least one byte, so a caller printing it gets
// an empty text, and reports 0.
int oerhms(lda_def*, int16_t, char* buf, int bufsiz) {
  if (buf && bufsiz > 0) buf[0] = 0;
  return 0;
}
// Does nothing for any arguments.
void oci_fault_would_block(const char*, int, int) {}
}
