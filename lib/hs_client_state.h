// The process-wide state of the mailbox client library, shared by its source files (no caller
// outside lib/hs_client*.cc includes this).
#pragma once

#include <random>
#include <string>
#include <vector>

#include "lib/hs_client.h"

// A reply or pushed rows arriving in pieces, being joined.
struct hs_join {
  bool open = false;
  uint32_t id = 0;
  uint16_t code = 0;
  uint32_t total = 0;
  std::vector<uint8_t> data;
};

struct hs_client_state {
  bool first_call = true;
  bool stopped = false;
  int16_t own_task = -1;
  int16_t last_status = 0;
  int32_t last_db_error = 0;
  std::string last_text;
  mbx_msg last_header;
  std::vector<uint8_t> take;  // the message being taken
  std::vector<uint8_t> body;  // the last received body, whole
  hs_join join;
  bool trace = false;
  unsigned trace_lines = 0;
  bool hold_lock = false;
  int timeout = 30;
  int open_timeout = -1;  // -1: the larger of timeout and 30
  bool key10_resolved = false;
  vk_ref key10 = VK_NO_REF;
  bool open_mode = false;
  hs_error_callback on_error = hs_default_error;
  hs_rows_callback on_rows = nullptr;
  std::vector<uint16_t> sessions;
  std::vector<hs_conn*> conns;  // ordered by id
  std::mt19937 random;
  uint32_t client_values = 0;
  unsigned long unmatched = 0;
  std::string user = "VQROOT";
  std::string password = "QARMO";
  bool login_set = false;
  int open_pause_ms = 1500;
  std::string dump_directory;
};

hs_client_state& hs_state();
// One trace line for the event and the message id, when tracing is on.
void hs_trace(const char* event, uint32_t id);
