// Temporary files that vanish when closed (the CT archive writer's scratch files).
#pragma once

#include <cstdio>

// A new temporary file opened "w+b"; none on failure. Its name is removed at once, so nothing is
// left behind even when the process dies, and no other process can open it by name.
std::FILE* temp_file_open();
// Closes the file; the close's result, or -1 for no file. Kept for the library's other users; none
// of the historians calls it (the archive writer's files close with fclose).
int temp_file_close(std::FILE* file);
