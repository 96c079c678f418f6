// The two code tables of the mailbox protocol: the reply status codes and the request function
// codes, with their names as they appear in trace lines, reply texts and catalogue keys.
#pragma once

enum hs_status_code : int {
  HS_SUCCN = 0,
  HS_SUCCY = 1,
  HS_REGST = 2,
  HSMAXOPENS = 3,
  HSMEMORY = 4,
  HSCONNECT = 5,
  HSPREPARE = 6,
  HSSTMTID = 7,
  HSENDOFFETCH = 8,
  HSNOMATCH = 9,
  HSTIMEDOUT = 10,
  HSINVOPEN = 11,
  HSINVSTMT = 12,
  HSDISABLED = 14,
  HSNOTSUPPORTED = 16,
  HSDBERROR = 17,
  HSUNKNOWN = 18,
  HSDUPLICATE = 19,
  HSTBLEXISTS = 20,
  HSFLDEXISTS = 21,
  HSNOTABLE = 22,
  HSNOFIELD = 23,
  HSNDXEXISTS = 24,
  HSSCHNOMATCH = 25,
  HSINVTOUTMBX = 26,
  HSUNSUPPTYPE = 27,
  HSDBLINKFAIL = 28,
};

enum hs_function_code : int {
  FNC_HS_OPEN = 1,
  FNC_HS_CLOS = 2,
  FNC_HS_COMM = 3,
  FNC_HS_ROLL = 4,
  FNC_HS_DESC = 5,
  FNC_HS_DSQL = 6,
  FNC_HS_UNIQ = 7,
  FNC_HS_IMMD = 8,
  FNC_HS_CLST = 9,
  FNC_HS_PREP = 10,
  FNC_HS_EXEC = 11,
  FNC_HS_FTCH = 12,
  FNC_HS_NXID = 13,
  FNC_HS_RDID = 14,
  FNC_HS_SUID = 15,
  FNC_HS_SHUT = 16,
  FNC_HS_ESMP = 17,
  FNC_HS_FSMP = 18,
  FNC_HS_MAXR = 19,
  FNC_HS_SCHM = 20,
  FNC_HS_OPER = 21,
  FNC_HS_FLTR = 22,
};

// "HSDBERROR" and so on; 13 and 15 give empty texts, a code outside 0 to 28 "VQERROR".
const char* hs_status_name(int status);
// "FNC_HS_OPEN" and so on; a code outside 1 to 22 "FNC_HS_UNKN".
const char* hs_function_name(int function);
// The four letters after "FNC_HS_" ("OPEN", "UNKN"), as reply texts and notices show them.
const char* hs_function_short_name(int function);
