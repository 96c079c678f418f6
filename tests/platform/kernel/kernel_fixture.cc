// The configuration of the in-process kernel tests.
#include "tests/platform/kernel/kernel_fixture.h"

vk_config test_config(uint32_t heap_bytes, uint32_t messages) {
  vk_config c;
  c.environment = {{"VQDOMAIN", "PLANT"}, {"VQAPP", "/srv/vq"}};
  // The lambda appends a tag to c.tags and returns a pointer to it. A later push_back may
  // reallocate the vector, so each returned pointer is filled in before the next tag call.
  auto tag = [&](vk_ref r, int16_t type) {
    vk_tag_config t;
    t.ref = r;
    t.type = type;
    c.tags.push_back(t);
    return &c.tags.back();
  };
  // T_ANALOG starts at 7. This is the value read back after a failed write.
  tag(T_ANALOG, VK_ANALOG)->number = 7;
  tag(T_LONG, VK_LONG);
  tag(T_FLOAT, VK_FLOAT);
  tag(T_DIGITAL, VK_DIGITAL);
  tag(T_STATUS, VK_ANALOG);
  vk_tag_config* text = tag(T_TEXT, VK_MESSAGE);
  text->capacity = 10;
  text->text = "hello";
  tag(T_MESSAGE, VK_MESSAGE);
  vk_tag_config* a = tag(T_MBX_A, VK_MAILBOX);
  a->depth = 3;
  a->owner = "ALPHA";
  tag(T_MBX_B, VK_MAILBOX);
  // ALPHA is given T_STATUS and T_MESSAGE. BETA is given VK_NO_REF in both places.
  vk_task_config alpha{"ALPHA", "", "/srv/vq/ct", "-L 1 -V 2", T_STATUS, T_MESSAGE};
  vk_task_config beta{"BETA", "", "", "", VK_NO_REF, VK_NO_REF};
  c.tasks = {alpha, beta};
  c.heap_bytes = heap_bytes;
  c.max_messages = messages;
  return c;
}
