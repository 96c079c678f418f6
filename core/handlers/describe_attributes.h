// The class words that SQL client tasks expect in a describe reply.
#pragma once

struct SVDA;

// The class words of a describe reply for the SQL client tasks: nullable made 1 or 0, direction
// plus 16 when nullable, and that value in the high byte of the class.
void adjust_describe_attributes(SVDA* descriptor);
