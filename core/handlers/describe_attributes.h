// The describe requests' preparation of texts and descriptors: the ORDER directions some
// databases refuse to describe, the settings file's truth test, and the class words that SQL
// client tasks expect in a describe reply.
#pragma once

struct SVDA;
struct ini_section;

// For a SELECT text when the section's SQLDescRequired is true: the whole words ASCENDING and
// DESCENDING after ORDER are cut to ASC and DESC (blanks in place of the rest, so the text keeps
// its length); any other word is left alone. Changes the text in place and returns it.
char* strip_order_directions(const ini_section* section, char* text);

// 1 for "TRUE" in any case, or the one-character values '1', 'T', 't'; 0 otherwise or for none.
int ini_is_true(const char* value);

// The class words of a describe reply for the SQL client tasks: nullable made 1 or 0, direction
// plus 16 when nullable, and that value in the high byte of the class.
void adjust_describe_attributes(SVDA* descriptor);
