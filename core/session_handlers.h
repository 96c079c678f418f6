// What the session, transaction, describe and serial-number handlers offer besides their entries in
// core/request_handlers.h: the close and re-open paths the core itself takes (no reply, id 0), and
// the describe helpers for SQL clients.
#pragma once

#include <cstdint>

struct HSOPEN;
struct HSPREP;
struct SVDA;
struct ini_section;

// Closes a session with a reply when id is not 0: mode 1 closes and frees it with its statements
// (CLOS, shutdown), 3 disables, 4 idle-closes (the record kept for a later re-open). 0 or the send
// result.
int hist_close_session(uint32_t id, HSOPEN* session, int mode);
// Closes a statement the same way: mode 2 closes and frees it (CLST), 3 and 4 keep the record.
int hist_close_statement(uint32_t id, HSPREP* statement, int mode);

// Opens the connection of a session in state 4 (idle-closed) or 5 (re-enabled) again with the
// reconnect login, without a reply: the sessions' re-open hook. 0, or the status after the error
// reply (which goes out at once even for an internal call, as for any early failure).
int hist_reopen_session(HSOPEN* session);

// Forgets whether the settings file was loaded, so the next OPEN loads it again (tests).
void hist_open_forget_ini();

// For a SELECT text when the section's SQLDescRequired is true: the whole words ASCENDING and
// DESCENDING after ORDER are cut to ASC and DESC (blanks in place of the rest, so the text keeps
// its length); any other word is left alone. Changes the text in place and returns it.
char* strip_order_directions(const ini_section* section, char* text);
// 1 for "TRUE" in any case, or the one-character values '1', 'T', 't'; 0 otherwise or for none.
int ini_is_true(const char* value);
// The class words of a describe reply for the SQL client tasks: nullable made 1 or 0, direction
// plus 16 when nullable, and that value in the high byte of the class.
void adjust_describe_attributes(SVDA* descriptor);
