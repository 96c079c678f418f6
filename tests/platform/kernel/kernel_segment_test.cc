// A damaged segment is an error, not a crash; a holder of the structure mutex that died in the middle
// of a call leaves structures that the next call repairs.
#include <thread>

#include "platform/kernel/kernel_admin.h"
#include "platform/kernel/kernel_state.h"
#include "tests/platform/kernel/kernel_fixture.h"

using namespace vkseg;

namespace {

int send_byte(int16_t from, int16_t to, vk_ref mbx) {
  char b = 'x';
  mbx_msg m;
  m.body = &b;
  m.length = 1;
  return vk_send(from, to, mbx, &m);
}

int take_one(int16_t task) {
  char buf[4];
  mbx_msg m;
  m.body = buf;
  m.size = 4;
  return vk_mbx_take(task, T_MBX_B, &m);
}

tag_rec* tag_of(vk_ref r) { return tag_at(*attached(), uint32_t(find_tag(*attached(), r))); }

}  // namespace

TEST_F(KernelTest, DamagedFieldsGiveAnError) {
  struct {
    const char* what;
    void (*damage)();
    int (*use)(int16_t alpha, int16_t beta);
  } cases[] = {
      {"queue link out of range", [] { tag_of(T_MBX_B)->head = 1u << 30; },
       [](int16_t, int16_t b) { return take_one(b); }},
      {"body block out of range", [] { slot_at(*attached(), tag_of(T_MBX_B)->head)->body_off = 1u << 30; },
       [](int16_t, int16_t b) { return take_one(b); }},
      {"heap block size", [] { reinterpret_cast<block_head*>(attached()->base + attached()->hdr()->heap_off)->size = 3; },
       [](int16_t a, int16_t b) { return send_byte(a, b, T_MBX_B); }},
      {"text area out of range", [] { tag_of(T_TEXT)->text_off = 1u << 30; },
       [](int16_t a, int16_t) {
         char buf[16];
         vk_value v;
         v.text = buf;
         v.capacity = 16;
         return vk_read(a, &T_TEXT, 1, &v);
       }},
      {"text length beyond capacity", [] { tag_of(T_TEXT)->text_len = 500; },
       [](int16_t a, int16_t) {
         char buf[16];
         vk_value v;
         v.text = buf;
         v.capacity = 16;
         return vk_read(a, &T_TEXT, 1, &v);
       }},
  };
  for (auto& c : cases) {
    make(test_config());
    ASSERT_EQ(send_byte(alpha, beta, T_MBX_B), 0);
    c.damage();
    EXPECT_EQ(c.use(alpha, beta), -1) << c.what;
    EXPECT_EQ(vk_last_error(alpha) == VK_E_DAMAGED || vk_last_error(beta) == VK_E_DAMAGED, true) << c.what;
  }
}

TEST_F(KernelTest, HeaderThatDoesNotFitTheMappingIsRefused) {
  segment* s = attached();
  EXPECT_TRUE(check_header(*s));
  const uint64_t saved = s->hdr()->heap_size;
  s->hdr()->heap_size = s->size;
  EXPECT_FALSE(check_header(*s));
  s->hdr()->heap_size = saved;
  s->hdr()->task_count = 65;
  EXPECT_FALSE(check_header(*s));
}

TEST_F(KernelTest, DeadHolderOfTheStructureMutexIsRepaired) {
  ASSERT_EQ(send_byte(alpha, beta, T_MBX_B), 0);
  ASSERT_EQ(send_byte(alpha, beta, T_MBX_B), 0);
  vk_stats before;
  ASSERT_EQ(vk_admin_stats(&before), 0);
  // A thread stops halfway through a put: a slot taken from the free list and a body block being
  // filled, neither linked into a queue, and the mutex still held when it ends.
  std::thread dying([] {
    segment* s = attached();
    ASSERT_EQ(pthread_mutex_lock(&s->hdr()->mtx), 0);
    uint32_t off;
    ASSERT_EQ(heap_alloc(*s, 1000, &off), 0);
    s->hdr()->free_slot = slot_at(*s, s->hdr()->free_slot)->next;
    s->hdr()->free_slots--;
  });
  dying.join();
  int count = 0;
  ASSERT_EQ(vk_mbx_count(beta, T_MBX_B, &count), 0);
  EXPECT_EQ(count, 2);
  vk_stats after;
  ASSERT_EQ(vk_admin_stats(&after), 0);
  EXPECT_EQ(after.repairs, 1u);
  EXPECT_EQ(after.free_slots, before.free_slots);
  EXPECT_EQ(after.heap_free, before.heap_free);
  EXPECT_EQ(take_one(beta), 0);
}
