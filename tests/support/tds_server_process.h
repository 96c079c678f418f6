// A vq_tds_server process for a test: started with its arguments, its port read from the first
// line it prints, and a FreeTDS configuration written that names it VQTDS.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Runs PROGRAM with ARGS (its standard error into ERROR_LOG when that is not empty), reads the
// port it prints and writes CONF; false with the reason. *pid is set as soon as the process runs,
// so that a failed start can still be stopped.
bool tds_server_spawn(const std::string& program, const std::vector<std::string>& args,
                      const std::string& error_log, const std::string& conf, pid_t* pid, int* port,
                      std::string* error);
// Ends the process with SIGTERM and reaps it; *pid becomes -1.
void tds_server_end(pid_t* pid);
