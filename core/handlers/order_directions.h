// The ORDER directions some databases refuse to describe, cut to the short words before a
// SELECT text is described or prepared.
#pragma once

struct ini_section;

// For a SELECT text when the section's SQLDescRequired is true: the whole words ASCENDING and
// DESCENDING after ORDER are cut to ASC and DESC (blanks in place of the rest, so the text keeps
// its length); any other word is left alone. Changes the text in place and returns it.
char* strip_order_directions(const ini_section* section, char* text);
