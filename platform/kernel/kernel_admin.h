// Operations of the kernel server and the control tool. They act as the kernel itself, not as a
// registered task: create and remove the segment, drop tasks whose process died, and read, write and
// list what the segment holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

struct vk_task_info {
  int16_t number = 0;
  std::string name;
  bool registered = false;
  uint32_t pid = 0;
  int stop = 0;
  std::string description;
};

struct vk_tag_info {
  vk_ref ref;
  int16_t type = -1;
  std::string name;
  uint32_t changes = 0;
  uint64_t watchers = 0;  // bit n-1: task n has waited on this tag
  int count = 0;        // mailboxes: messages waiting
  int depth = 0;        // mailboxes
  std::string owner;    // mailboxes
};

struct vk_stats {
  uint32_t free_slots = 0;
  uint32_t slot_count = 0;
  uint64_t heap_free = 0;   // bytes in free blocks
  uint64_t heap_size = 0;
  int lock_owner = -1;      // task that holds the kernel lock, -1 none
  uint32_t lock_recovered = 0;
  uint32_t repairs = 0;
};

// Creates the named segment from config and attaches this process to it as the server.
int vk_server_create(const std::string& segment_name, const vk_config& config, std::string* error);
// Drops every registered task whose process has died; gives how many were dropped.
int vk_server_sweep();
// Marks the kernel stopping (every waiter returns VK_E_NO_KERNEL), removes the segment's name and
// detaches.
void vk_server_stop();

int vk_admin_read(vk_ref ref, vk_value* value);
// Writes as the kernel and announces the change to waiting tasks.
int vk_admin_write(vk_ref ref, const vk_value& value);
int vk_admin_tasks(std::vector<vk_task_info>* tasks);
int vk_admin_tags(std::vector<vk_tag_info>* tags);
int vk_admin_stats(vk_stats* stats);
// Sets a task's stop flag by name and wakes it. -1 when there is no such task.
int vk_admin_set_stop(const char* task_name, int value);
// 0 once the task is not registered (it left, or died and was dropped); -1 after timeout_ms; -2
// when there is no such task.
int vk_admin_wait_leave(const char* task_name, int timeout_ms);
