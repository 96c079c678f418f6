// The Oracle Call Interface of version 7 as OCI_ARCV calls it: logins, cursors, parse, bind, define,
// describe, execute, fetch and transactions. Every call runs on a real PostgreSQL server through
// libpq: an Oracle user is a PostgreSQL login whose schema of the same name is its search path, a
// connect string is a name of the names file, and the Oracle statements, types, functions and
// dictionary views that OCI_ARCV sends are translated to PostgreSQL's (see /work/coord/oci-api.md
// and the README for the names file, the environment values and the setup command).
//
// Return codes: 0 on success, else an Oracle error number, positive, also left in the data area's rc
// field. Three codes of the connection come back negative: OCI_WOULD_BLOCK (-3123) when a call of a
// non-blocking login (olog mode 1) has not been answered yet (call it again with the same arguments),
// OCI_NOT_CONNECTED (-3114) on every call of a login after its connection was lost; the call that
// found the connection lost answers OCI_LOST_CONNECTION (3113, positive).
// The header is plain C so that the data areas keep one layout for every caller.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- data areas

// Cursor data area, 64 bytes; the login data area has the same layout (its rc is the last login-level
// call's code). The program allocates both (zeroed before oopen / olog) and never moves them while
// they are open; the layer keeps its own state behind the handle field.
struct cda_def {
  int16_t v2_rc;     //  0: code of the version 2 calls; the layer keeps it equal to rc
  uint16_t ft;       //  2: SQL statement type of the parsed statement (OCI_FT_...)
  uint32_t rpc;      //  4: rows processed: after an execute the rows it processed (for an array
                     //     execute that failed, the rows before the failing one); over fetches the
                     //     running total of the cursor's fetched rows
  uint16_t peo;      //  8: parse-error offset: the character of the statement where a parse failed
  uint8_t fc;        // 10: OCI function code of the last call (OCI_FC_...)
  uint8_t rcs1;      // 11: reserved
  int16_t rc;        // 12: return code of the last call (what it returned)
  uint8_t wrn;       // 14: warning flags (bit 0 any warning, bit 1 a value was truncated)
  uint8_t rcs2;      // 15: reserved
  void* handle;      // 16: the layer's state; NULL while closed
  uint8_t rcs3[40];  // 24: reserved
};
typedef struct cda_def cda_def;
typedef struct cda_def lda_def;

enum { OCI_CDA_SIZE = 64, OCI_LDA_SIZE = 64, OCI_HDA_SIZE = 256 };

// ---- return codes (Oracle error numbers)
enum {
  OCI_SUCCESS = 0,
  OCI_UNIQUE_VIOLATED = 1,           // unique constraint violated
  OCI_RESOURCE_BUSY = 54,            // lock wait with NOWAIT / lock_timeout
  OCI_DEADLOCK = 60,                 // deadlock detected
  OCI_INVALID_SQL = 900,             // syntax error
  OCI_INVALID_IDENTIFIER = 904,      // no such column (or function)
  OCI_NO_TABLE = 942,                // table or view does not exist
  OCI_NAME_IN_USE = 955,             // name is already used by an existing object
  OCI_NOT_ALL_BOUND = 1008,          // not all variables bound
  OCI_USER_CANCEL = 1013,            // user requested cancel of current operation
  OCI_LOGON_DENIED = 1017,           // invalid username/password
  OCI_NOT_IN_SELECT_LIST = 1007,     // odescr past the last select-list item
  OCI_INSERT_NULL = 1400,            // NULL into NOT NULL
  OCI_NO_DATA = 1403,                // end of fetch
  OCI_NULL_VALUE = 1405,             // a NULL fetched into a define without indicator
  OCI_TRUNCATED = 1406,              // a fetched value was truncated
  OCI_NUMBER_PRECISION = 1438,       // numeric overflow
  OCI_INVALID_NUMBER = 1722,         // a text that is no number
  OCI_DATE_FORMAT_END = 1830,        // date text longer than its format
  OCI_DATE_FORMAT = 1861,            // date text does not match its format
  OCI_LOST_CONNECTION = 3113,        // end-of-file on communication channel (the call that broke)
  OCI_NOT_CONNECTED = -3114,         // every later call of that login
  OCI_WOULD_BLOCK = -3123,           // non-blocking call not answered yet
  OCI_PLSQL_ERROR = 6550,            // a PL/SQL block (procedure call) that does not compile
  OCI_VALUE_TOO_LARGE = 12899,       // string too long for its column
  OCI_UNKNOWN_SERVICE = 12154,       // connect string not in the names file
  OCI_NO_LISTENER = 12541,           // server not reachable
  OCI_INTERNAL = 600,                // a fault of the layer itself (bad arguments)
  OCI_NO_MEMORY = 1019,              // memory refused to the layer itself
};

// ---- external data types (the program's form of a bound or defined value)
enum {
  OCI_EXT_VARCHAR2 = 1,   // characters, length given (bind); blank-free
  OCI_EXT_NUMBER = 2,     // Oracle NUMBER, 21 bytes: exponent byte then base-100 digits
  OCI_EXT_INTEGER = 3,    // signed little-endian integer of 1, 2, 4 or 8 bytes
  OCI_EXT_FLOAT = 4,      // float (4 bytes) or double (8 bytes)
  OCI_EXT_STRING = 5,     // NUL-terminated text
  OCI_EXT_VARNUM = 6,     // Oracle NUMBER with a leading length byte, 22 bytes
  OCI_EXT_LONG = 8,       // characters, like VARCHAR2
  OCI_EXT_DATE = 12,      // 7 bytes: century+100, year+100, month, day, hour+1, minute+1, second+1
  OCI_EXT_CHAR = 96,      // fixed-length characters, blank-padded on define
  OCI_EXT_CHARZ = 97,     // blank-padded and NUL-terminated
};

// Internal types that odescr and odessp answer for a column or argument.
enum {
  OCI_TYPE_VARCHAR2 = 1,
  OCI_TYPE_NUMBER = 2,
  OCI_TYPE_LONG = 8,
  OCI_TYPE_ROWID = 11,
  OCI_TYPE_DATE = 12,
  OCI_TYPE_RAW = 23,
  OCI_TYPE_CHAR = 96,
};

// SQL statement types in the ft field after oparse.
enum {
  OCI_FT_OTHER = 0,
  OCI_FT_DDL = 1,
  OCI_FT_INSERT = 3,
  OCI_FT_SELECT = 4,
  OCI_FT_UPDATE = 5,
  OCI_FT_DELETE = 9,
  OCI_FT_PLSQL = 34,
};

// OCI function codes in the fc field.
enum {
  OCI_FC_OLOG = 1,
  OCI_FC_OLOGOF = 2,
  OCI_FC_OOPEN = 3,
  OCI_FC_OCLOSE = 4,
  OCI_FC_OPARSE = 5,
  OCI_FC_OBNDRN = 6,
  OCI_FC_OBNDRA = 7,
  OCI_FC_ODEFIN = 8,
  OCI_FC_ODESCR = 9,
  OCI_FC_ODESSP = 10,
  OCI_FC_OEXEC = 11,
  OCI_FC_OEXN = 12,
  OCI_FC_OFETCH = 13,
  OCI_FC_OFEN = 14,
  OCI_FC_OCOM = 15,
  OCI_FC_OROL = 16,
  OCI_FC_OBREAK = 17,
  OCI_FC_OCAN = 18,
};

// olog modes.
enum { OCI_LM_DEFAULT = 0, OCI_LM_NONBLOCKING = 1 };

// Argument modes that odessp answers.
enum { OCI_MODE_IN = 0, OCI_MODE_OUT = 1, OCI_MODE_INOUT = 2 };

// Length of one argument name that odessp writes (NUL-padded, not NUL-terminated when full).
enum { OCI_ARG_NAME_SIZE = 30 };

// ---- logins
// uid: "user/password@connect", "user/password" or "user" (length -1: NUL-terminated); pswd and
// conn, when given (not NULL, length -1 or above 0), take the place of the parts in uid. hda: 256
// bytes, zeroed before the first olog of a login; a non-blocking login that answered -3123 is
// continued by calling olog again with the same lda and hda.
int olog(lda_def* lda, uint8_t* hda, const char* uid, int uidl, const char* pswd, int pswdl,
         const char* conn, int connl, uint32_t mode);
int ologof(lda_def* lda);
int ocom(lda_def* lda);
int orol(lda_def* lda);
// obreak ends a call of the login that answered -3123: the server is asked to cancel it, and the
// program then calls it once more with the same arguments, which waits for its outcome (at most
// OCI_BREAK_WAIT_SECONDS, else the connection is given up as lost) and answers it: 1013 when the
// cancel took, the call's work then undone as for any failure, else the call's own code. Answers 0
// when it broke a call, 1403 when no call of the login was waiting for the server (nothing to do),
// 1012 without a login.
enum { OCI_BREAK_WAIT_SECONDS = 10 };
int obreak(lda_def* lda);

// ---- cursors
// dbn, dbnl, arsize, uid, uidl: ignored (NULL, -1, -1, NULL, -1).
int oopen(cda_def* cursor, lda_def* lda, const char* dbn, int dbnl, int arsize, const char* uid, int uidl);
int oclose(cda_def* cursor);
// sqllen -1: NUL-terminated. defflg and lngflg are accepted and ignored: the statement reaches the
// server at once, so a syntax or name error is answered here (with the offset in peo); DDL runs here
// too (ending the open transaction first, as Oracle's DDL does) and its oexec does nothing more.
int oparse(cda_def* cursor, const char* sqlstm, int32_t sqllen, int defflg, uint32_t lngflg);

// ---- binds (the buffers stay the program's and are read at every later execute)
// obndrn binds placeholder :N by its number; obndra binds ":name" by name (sqlvl -1: NUL-terminated).
// scale, fmt, fmtl, fmtt: ignored (-1, NULL, -1, -1). An indicator of -1 sends NULL.
// For an array execute (oexn) row i of a bound value is at progv + i * progvl, its indicator at indp[i].
int obndrn(cda_def* cursor, int sqlvn, void* progv, int progvl, int ftype, int scale, int16_t* indp,
           const char* fmt, int fmtl, int fmtt);
// alen: actual lengths per element (in: the length to send, out: the length returned); arcode: per
// element return codes; maxsiz > 0 binds an array (a PL/SQL table) of up to maxsiz elements, whose
// current size is *cursiz; maxsiz 0 binds one value (cursiz NULL).
int obndra(cda_def* cursor, const char* sqlvar, int sqlvl, void* progv, int progvl, int ftype, int scale,
           int16_t* indp, uint16_t* alen, uint16_t* arcode, uint32_t maxsiz, uint32_t* cursiz,
           const char* fmt, int fmtl, int fmtt);

// ---- defines: column pos (from 1) of every fetched row goes to buf + row * bufl; indp, rlen, rcode
// (any may be NULL) get per row the indicator (-1 NULL, 0 value, >0 the length before truncation),
// the returned length and the column's return code (0, 1405 NULL without indicator, 1406 truncated).
int odefin(cda_def* cursor, int pos, void* buf, int bufl, int ftype, int scale, int16_t* indp,
           const char* fmt, int fmtl, int fmtt, uint16_t* rlen, uint16_t* rcode);

// ---- describe
// odescr describes select-list item pos (from 1) of a parsed statement without executing it:
// dbsize the column's size (VARCHAR2(n)/CHAR(n): n; NUMBER: 22; DATE: 7), dbtype an OCI_TYPE_, cbuf
// the column name upper-cased (in: *cbufl its size; out: the name's length), dsize the display size,
// prec, scale, nullok (1 nullable). Any output pointer may be NULL. Past the last item: 1007.
int odescr(cda_def* cursor, int pos, int32_t* dbsize, int16_t* dbtype, char* cbuf, int32_t* cbufl,
           int32_t* dsize, int16_t* prec, int16_t* scale, int16_t* nullok);
// odessp describes a stored procedure or function (objnam: "name" or "owner.name"; onlen -1:
// NUL-terminated): one entry per argument, for every overload (numbered from 1; 0 when there is
// only one): position 0 is a function's return value, 1 the first argument; level 0 (no PL/SQL
// tables); argnam OCI_ARG_NAME_SIZE bytes per entry; dtype an OCI_TYPE_; defsup 1 when the argument
// has a default; mode OCI_MODE_; dtsiz, prec, scale, radix; spare 0. *arrsiz: in, the capacity of
// the arrays; out, the number of entries (above the capacity when they did not all fit). rsv1,
// rsv1ln, rsv2, rsv2ln: ignored. No such procedure: 4043.
int odessp(lda_def* lda, const char* objnam, size_t onlen, uint8_t* rsv1, size_t rsv1ln, uint8_t* rsv2,
           size_t rsv2ln, uint16_t* ovrld, uint16_t* pos, uint16_t* level, char (*argnam)[OCI_ARG_NAME_SIZE],
           uint16_t* arnlen, uint16_t* dtype, uint8_t* defsup, uint8_t* mode, uint32_t* dtsiz,
           int16_t* prec, int16_t* scale, uint8_t* radix, uint32_t* spare, uint32_t* arrsiz);

// ---- execute and fetch
// oexec runs the parsed statement once (a bound array counts row 0 only). oexn runs rows rowoff to
// iters - 1 of the bound arrays; on a failing row it stops there: rpc holds the rows processed
// before it, and the rows before it stay done. A select is executed by oexec and fetched by ofetch
// (one row) or ofen (up to nrows rows into rows 0.. of the defined buffers); the end of the data
// answers 1403 with rpc counting every row the cursor fetched.
int oexec(cda_def* cursor);
int oexn(cda_def* cursor, int iters, int rowoff);
int ofetch(cda_def* cursor);
int ofen(cda_def* cursor, int nrows);
// ocan ends the cursor's query: the rows not fetched yet are dropped, and a fetch answers 1002
// until the next execute. A cursor without a query answers 0 as well.
int ocan(cda_def* cursor);

// ---- messages
// Writes "ORA-%05d: " and the message of rcode (either sign) into buf, NUL-terminated and cut to
// bufsiz bytes; for the last error of the login the server's own words follow the Oracle text.
// Returns the length written.
int oerhms(lda_def* lda, int16_t rcode, char* buf, int bufsiz);

// ---- fault injection (tests)
// After `after` further calls, the next `count` calls (of the call named, e.g. "oexec", or of any
// call when call is NULL or "") answer -3123 without doing anything. oerhms is never counted.
// The environment value VQ_OCI_WOULD_BLOCK="[CALL:][AFTER:]COUNT" sets the same at a process's
// first call. count 0 clears it.
void oci_fault_would_block(const char* call, int after, int count);

#ifdef __cplusplus
}
#endif
