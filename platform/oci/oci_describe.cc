// Describe: odescr over a parsed statement's result columns, odessp over the server's catalogue of
// procedures and functions. PostgreSQL types answer as the Oracle types they stand for.
#include <cctype>
#include <cstring>
#include <map>

#include "platform/oci/oci_cursor.h"

namespace {

// One column or argument as Oracle describes it: type code, internal size in bytes, precision and
// scale (0 where they do not apply), and display width in characters.
struct oracle_type {
  int16_t type;
  int32_t size;
  int16_t precision;
  int16_t scale;
  int32_t display;
};

// PostgreSQL type oid and typmod to the Oracle type and size.
oracle_type type_of(Oid oid, int mod) {
  switch (oid) {
    case 1700: {  // numeric
      // A numeric typmod holds the precision in its high 16 bits and the scale in its low 16,
      // offset by 4: numeric(10,2) has typmod 655366, so 655362 gives p 10, s 2 and a display of
      // 12. Without a typmod (mod -1), p and s stay 0 and the display is 40.
      int16_t p = mod >= 4 ? int16_t(((mod - 4) >> 16) & 0xffff) : 0;
      int16_t s = mod >= 4 ? int16_t((mod - 4) & 0xffff) : 0;
      return {OCI_TYPE_NUMBER, 22, p, s, p ? p + 2 : 40};
    }
    case 21: return {OCI_TYPE_NUMBER, 22, 5, 0, 7};
    case 23: return {OCI_TYPE_NUMBER, 22, 10, 0, 12};
    case 20: return {OCI_TYPE_NUMBER, 22, 19, 0, 21};
    case 26: return {OCI_TYPE_NUMBER, 22, 10, 0, 12};
    case 700: case 701: return {OCI_TYPE_NUMBER, 22, 126, -127, 40};
    case 1043: {  // varchar
      // A varchar's typmod is its length plus 4, so varchar(20) (typmod 24) reports 20. An
      // unconstrained one reports 4000, as the default branch does.
      int32_t n = mod >= 4 ? mod - 4 : 4000;
      return {OCI_TYPE_VARCHAR2, n, 0, 0, n};
    }
    case 1042: {  // bpchar
      int32_t n = mod >= 4 ? mod - 4 : 1;
      return {OCI_TYPE_CHAR, n, 0, 0, n};
    }
    case 18: return {OCI_TYPE_CHAR, 1, 0, 0, 1};
    case 19: return {OCI_TYPE_VARCHAR2, 128, 0, 0, 128};
    case 16: return {OCI_TYPE_VARCHAR2, 5, 0, 0, 5};
    case 1082: case 1114: case 1184: return {OCI_TYPE_DATE, 7, 0, 0, 9};
    case 17: return {OCI_TYPE_RAW, 2000, 0, 0, 4000};
    default: return {OCI_TYPE_VARCHAR2, 4000, 0, 0, 4000};
  }
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

extern "C" {

int odescr(cda_def* cursor, int pos, int32_t* dbsize, int16_t* dbtype, char* cbuf, int32_t* cbufl, int32_t* dsize,
           int16_t* prec, int16_t* scale, int16_t* nullok) {
  oci_cursor* c = oci_cursor_of(cursor);
  if (!c) return oci_set_rc(cursor, OCI_FC_ODESCR, 1001);
  return oci_call(c->session, cursor, OCI_FC_ODESCR, "odescr", [&]() -> int {
    if (!c->parsed) return 1003;
    const PGresult* d = c->described.get();
    // A block's statement reports no select-list columns, so every pos is refused for it.
    // Otherwise pos counts from 1 over the described result's fields.
    int n = d && c->sql.kind != oci_sql_kind::block ? PQnfields(d) : 0;
    if (pos < 1 || pos > n) return OCI_NOT_IN_SELECT_LIST;
    int col = pos - 1;
    oracle_type t = type_of(PQftype(d, col), PQfmod(d, col));
    if (dbsize) *dbsize = t.size;
    if (dbtype) *dbtype = t.type;
    if (dsize) *dsize = t.display;
    if (prec) *prec = t.precision;
    if (scale) *scale = t.scale;
    if (nullok) *nullok = 1;
    // cbufl is in-out: it gives the room in cbuf and gets back the bytes copied. The upper-cased
    // name is cut to that room with no terminator, so "id" into 10 bytes leaves "ID" and 2, and a
    // room of 0 or less copies nothing.
    if (cbuf && cbufl) {
      std::string name = upper(PQfname(d, col));
      int32_t room = *cbufl;
      int32_t len = int32_t(name.size()) < room ? int32_t(name.size()) : (room > 0 ? room : 0);
      std::memcpy(cbuf, name.data(), std::size_t(len));
      *cbufl = len;
    }
    return 0;
  });
}

int odessp(lda_def* lda, const char* objnam, size_t onlen, uint8_t*, size_t, uint8_t*, size_t, uint16_t* ovrld,
           uint16_t* pos, uint16_t* level, char (*argnam)[OCI_ARG_NAME_SIZE], uint16_t* arnlen, uint16_t* dtype,
           uint8_t* defsup, uint8_t* mode, uint32_t* dtsiz, int16_t* prec, int16_t* scale, uint8_t* radix,
           uint32_t* spare, uint32_t* arrsiz) {
  oci_session* s = oci_session_of(lda);
  return oci_call(s, lda, OCI_FC_ODESSP, "odessp", [&]() -> int {
    if (!objnam || !arrsiz) return OCI_INTERNAL;
    std::string full = onlen == size_t(-1) ? std::string(objnam) : std::string(objnam, onlen);
    // One row per argument (position from 1) and one for a function's own value (position 0).
    oci_query q;
    // Each row is oid, position, name, type oid, mode and a defaulted flag, ordered by oid then
    // position. The defaulted flag marks the trailing pronargdefaults arguments: with 3 arguments
    // and 1 default, position 3 gets 1.
    q.sql =
        "with p as (select p.oid, p.prokind, p.prorettype, p.pronargs, p.pronargdefaults, p.proargnames, "
        "p.proargmodes, coalesce(p.proallargtypes, p.proargtypes::oid[]) as types" +
        oci_proc_match(full, q) +
        ") select oid::int8, 0, '', prorettype::int8, 'o', 0 from p where prokind = 'f' and "
        "prorettype <> 'void'::regtype and proargmodes is null "
        "union all select p.oid::int8, a.ord::int, coalesce(p.proargnames[a.ord], ''), a.typ::int8, "
        "coalesce(p.proargmodes[a.ord]::text, 'i'), case when a.ord > p.pronargs - p.pronargdefaults "
        "then 1 else 0 end from p cross join lateral unnest(p.types) with ordinality as a(typ, ord) "
        "union all select oid::int8, 1, '', 0, 'i', 0 from p where cardinality(types) = 0 "
        "order by 1, 2";
    oci_step st = oci_run_one(*s, std::move(q), oci_guard::savepoint);
    PGresult* r = st.results[0];
    if (!oci_result_ok(r)) {
      int rc = oci_result_error(*s, r, false);
      oci_recover(*s, st);
      return rc;
    }
    int n = PQntuples(r);
    // arrsiz is in-out: its value caps the rows written, and it comes back as the total row count
    // even when that is larger than the cap.
    uint32_t cap = *arrsiz;
    *arrsiz = uint32_t(n);
    if (n == 0) {
      s->call_text = "no procedure or function " + full;
      return 4043;
    }
    std::map<std::string, uint16_t> overloads;
    for (int i = 0; i < n; ++i) overloads.emplace(PQgetvalue(r, i, 0), uint16_t(0));
    uint16_t next = 1;
    // A single object leaves every overload number at 0. Several objects are numbered from 1 in
    // the map's text order of their oids, so "16384" gets 1 and "9000" gets 2.
    for (auto& [oid, number] : overloads) number = overloads.size() > 1 ? next++ : 0;
    for (int i = 0; i < n && uint32_t(i) < cap; ++i) {
      // Arguments are described without a typmod, so a varchar reports 4000 and a numeric a
      // precision of 0.
      oracle_type t = type_of(Oid(std::strtoul(PQgetvalue(r, i, 3), nullptr, 10)), -1);
      char m = PQgetvalue(r, i, 4)[0];
      std::string an = upper(PQgetvalue(r, i, 2));
      if (ovrld) ovrld[i] = overloads[PQgetvalue(r, i, 0)];
      if (pos) pos[i] = uint16_t(std::atoi(PQgetvalue(r, i, 1)));
      if (level) level[i] = 0;
      if (argnam) {
        std::memset(argnam[i], 0, OCI_ARG_NAME_SIZE);
        // The upper-cased name is zero-padded and cut at OCI_ARG_NAME_SIZE. A name that fills it
        // has no terminator, and arnlen gives the copied length.
        std::memcpy(argnam[i], an.data(), an.size() < std::size_t(OCI_ARG_NAME_SIZE) ? an.size() : std::size_t(OCI_ARG_NAME_SIZE));
      }
      if (arnlen) arnlen[i] = uint16_t(an.size() < std::size_t(OCI_ARG_NAME_SIZE) ? an.size() : std::size_t(OCI_ARG_NAME_SIZE));
      // Type oid 0 marks the single row of an argument-less object; its datatype and size are
      // reported as 0.
      bool none = std::strcmp(PQgetvalue(r, i, 3), "0") == 0;
      if (dtype) dtype[i] = none ? uint16_t(0) : uint16_t(t.type);
      if (defsup) defsup[i] = uint8_t(std::atoi(PQgetvalue(r, i, 5)));
      // Any mode other than 'o', 't' or 'b' reports in, including the 'i' the query supplies when
      // no mode array exists.
      if (mode) mode[i] = m == 'o' || m == 't' ? int(OCI_MODE_OUT) : m == 'b' ? int(OCI_MODE_INOUT) : int(OCI_MODE_IN);
      if (dtsiz) dtsiz[i] = none ? 0 : (t.type == int16_t(OCI_TYPE_VARCHAR2) ? 0u : uint32_t(t.size));
      if (prec) prec[i] = 0;
      if (scale) scale[i] = 0;
      if (radix) radix[i] = t.type == int16_t(OCI_TYPE_NUMBER) ? 10 : 0;
      if (spare) spare[i] = 0;
    }
    return 0;
  });
}

}  // extern "C"
