// A vq_tds_server of the test's own: started on an ephemeral port over a scratch directory, named
// VQTDS by a FreeTDS configuration that FREETDSCONF points at, and stopped with the test. Beside
// the back-end, plain DB-Library calls on a connection of their own set up and read back tables.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/backend/backend.h"

inline constexpr char TDS_TEST_SERVER[] = "VQTDS";
inline constexpr char TDS_TEST_DATABASE[] = "vqdb";
inline constexpr char TDS_TEST_USER[] = "vq";
inline constexpr char TDS_TEST_PASSWORD[] = "vqpass";

struct tds_test_server {
  std::string dir;  // scratch directory, removed at stop
  pid_t pid = -1;
  int port = 0;
};

// Starts the server with these extra options (faults, more databases); false with the reason.
bool tds_test_server_start(tds_test_server* server, const std::vector<std::string>& options, std::string* error);
void tds_test_server_stop(tds_test_server* server);

// The login of a back-end session on the test server's database.
connect_params tds_test_params(const char* client = "CONTRACT");

// Runs each statement as a batch on a DB-Library connection of its own; the first column of the
// last one's rows as integers.
std::vector<int32_t> tds_direct(const std::vector<std::string>& statements);

// The number of the last server message that the batch drew on a connection of its own (0: none).
int32_t tds_direct_message(const std::string& statement);
