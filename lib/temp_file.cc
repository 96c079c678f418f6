// Temporary files over the OS interface.
#include "lib/temp_file.h"

#include "platform/os/os.h"

std::FILE* temp_file_open() { return os_temp_file(); }

int temp_file_close(std::FILE* file) { return file ? std::fclose(file) : -1; }
