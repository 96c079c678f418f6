// The TDS 5.0 login record: fixed fields of a name and its length byte, then the client's
// capability token; and the server's answer to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tds_server/tds_wire.h"

struct tds_login {
  std::string host;
  std::string user;
  std::string password;
  std::string host_process;
  std::string app;
  std::string server;
  std::string library;
  std::string language;
  std::string charset;
  uint8_t tds_major = 0;
  size_t packet_size = 0;           // 0: the client named none
  std::vector<uint8_t> capability;  // the capability token's body, empty when none came
};

// Decodes a login message body; false when it is too short for the fixed fields.
bool tds_login_decode(const std::vector<uint8_t>& body, tds_login& out);

// Writes the acknowledgement of an accepted login: environment changes (database, language,
// charset, packet size), the capability answer, LOGINACK and the final DONE.
void tds_login_accept(tds_out& out, const tds_login& login, const std::string& database, size_t packet_size);
// Writes a refusal: message 4002, LOGINACK with the failure status, DONE with the error bit.
void tds_login_refuse(tds_out& out, const std::string& server_name);
