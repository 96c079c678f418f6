// A cursor's state behind its data area: the parsed statement with its prepared name on the server,
// the program's binds and defines, and the rows of an executed query. Internal to platform/oci.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/oci/oci_session.h"
#include "platform/oci/oci_sql.h"

struct oci_bind {
  bool set = false;
  uint8_t* value = nullptr;
  int length = 0;
  int ftype = 0;
  int16_t* indicator = nullptr;
  uint16_t* alen = nullptr;     // obndra: actual lengths
  uint16_t* arcode = nullptr;   // obndra: return codes
  uint32_t maxsiz = 0;
  uint32_t* cursiz = nullptr;
};

struct oci_define {
  bool set = false;
  uint8_t* buf = nullptr;
  int bufl = 0;
  int ftype = 0;
  int16_t* indicator = nullptr;
  uint16_t* rlen = nullptr;
  uint16_t* rcode = nullptr;
};

struct oci_cursor {
  oci_session* session = nullptr;
  cda_def* cda = nullptr;
  bool parsed = false;
  oci_sql_translation sql;
  std::string statement;          // prepared statement's name on the server; empty when none
  std::string next_name;          // the name the running parse prepares under
  pg_res described;            // the prepared statement's description
  bool call_procedure = false;    // a block run as CALL (else SELECT of a function)
  std::vector<char> arg_mode;     // a block's arguments: 'i', 'o', 'b'
  std::vector<oci_bind> binds;    // per placeholder, in $k order
  oci_bind result_bind;           // a block's ":R :=" placeholder
  std::vector<oci_define> defines;  // per select-list position - 1
  // An executed query's rows: the block read last from its server-side cursor (a WITH HOLD
  // cursor, so that a commit of another session of the login leaves it open), fetched in pieces
  // as ofetch and ofen ask for them. A SELECT ... FOR UPDATE is read whole at its execute.
  pg_res rows;
  int next_row = 0;
  std::string portal;          // the server-side cursor; empty when none is open
  bool portal_in_txn = false;  // declared in the open transaction: a rollback takes it away
  bool portal_done = false;    // its last row has been read into rows
  unsigned executions = 0;     // names each execute's server-side cursor apart
};

// The rows one read of a server-side cursor asks for at least (the first with the execute).
enum { OCI_FETCH_BLOCK = 100 };

// The server-side cursor of c, if open, closed with the session's next pipeline.
void oci_portal_close(oci_cursor& c);

// The rows of the program's buffers as query parameters; 0 or the number of what does not convert.
int oci_bind_values(const oci_cursor& c, int row, oci_query& q);
