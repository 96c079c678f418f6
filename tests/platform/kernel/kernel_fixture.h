// A private kernel for one test: two tasks, tags of every type and two mailboxes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/kernel.h"

inline constexpr vk_ref T_ANALOG{1, 1};
inline constexpr vk_ref T_LONG{1, 2};
inline constexpr vk_ref T_FLOAT{1, 3};
inline constexpr vk_ref T_DIGITAL{1, 4};
inline constexpr vk_ref T_STATUS{1, 20};
inline constexpr vk_ref T_TEXT{3, 1};    // capacity 10
inline constexpr vk_ref T_MESSAGE{3, 20};
inline constexpr vk_ref T_MBX_A{5, 1};   // depth 3, owned by ALPHA
inline constexpr vk_ref T_MBX_B{5, 2};   // depth 1000, any taker
inline constexpr vk_ref T_UNKNOWN{9, 9};

vk_config test_config(uint32_t heap_bytes = 1 << 20, uint32_t messages = 64);

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { make(test_config()); }
  void TearDown() override { vk_detach(); }
  void make(const vk_config& c) {
    vk_detach();
    std::string err;
    ASSERT_EQ(vk_create_private(c, &err), 0) << err;
    alpha = vk_register("ALPHA", "first task");
    beta = vk_register("BETA", "second task");
    ASSERT_GT(alpha, 0);
    ASSERT_GT(beta, 0);
  }
  int16_t alpha = -1;
  int16_t beta = -1;
};
