// The kernel's configuration: environment values, tags, the tasks that may register and the sizes of
// the segment's tables. The kernel server reads it from a JSON file; unit tests build it in code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/tag_ref.h"

struct vk_tag_config {
  vk_ref ref;
  int16_t type = 1;         // VK_DIGITAL .. VK_MAILBOX
  std::string name;         // optional, for the control tool
  double number = 0;        // first value of a numeric tag
  std::string text;         // first value of a message tag
  uint16_t capacity = 80;   // message tags: room of the text area in bytes
  uint16_t depth = 1000;    // mailboxes: most messages waiting at once
  std::string owner;        // mailboxes: the one task that may take from it (empty: any task)
};

struct vk_task_config {
  std::string name;
  std::string description;
  std::string ct_directory;
  std::string arguments;
  vk_ref status_tag = VK_NO_REF;
  vk_ref message_tag = VK_NO_REF;
};

// A tag driven by the kernel server's timer: "minute" writes the minute of the local day (0 at
// midnight) whenever it changes, "tick" counts up by one every period_ms.
struct vk_timer_config {
  vk_ref ref;
  std::string kind = "tick";
  uint32_t period_ms = 1000;
};

struct vk_config {
  std::vector<std::pair<std::string, std::string>> environment;  // VQDOMAIN, VQAPP, ...
  std::vector<vk_tag_config> tags;
  std::vector<vk_task_config> tasks;
  std::vector<vk_timer_config> timers;
  uint32_t max_messages = 4096;      // message slots shared by all mailboxes
  uint32_t heap_bytes = 4u << 20;    // room for message bodies
};

// Parses the JSON text of a configuration file. On failure returns false and sets *error, which
// names the entry (tag, task or timer) it is in; a key that is not read is a failure too.
bool vk_config_parse(const std::string& json_text, vk_config* config, std::string* error);

// Reads and parses a configuration file.
bool vk_config_load(const std::string& path, vk_config* config, std::string* error);

// "a:b" (decimal halves, either may be -1) to a reference; false when malformed.
bool vk_ref_parse(const std::string& text, vk_ref* ref);
std::string vk_ref_text(vk_ref ref);
