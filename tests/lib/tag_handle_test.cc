// Tag handles over the kernel's in-process mode: the conversion table between the kernel's tag
// types and the local types, bounded texts, defaults that survive a failed refresh, mailboxes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/byte_order.h"
#include "lib/tag_handle.h"

namespace {

// Tags of the private kernel: one of each type at index 1 of its own type half.
constexpr vk_ref digital{10, 1}, analog{11, 1}, floating{12, 1}, message{13, 1}, long_analog{14, 1},
    mailbox{15, 1}, missing{16, 1};

// The fixture builds a private kernel that holds one tag of each type, with 200 as each tag's
// capacity, and registers this test as a task. TearDown detaches, so each test starts from the
// initial values: digital 1, analog 42, float 3.5, message "12.9", long 100000.
struct TagHandleTest : ::testing::Test {
  int16_t task = -1;

  void SetUp() override {
    vk_config config;
    auto add = [&](vk_ref ref, int16_t type, double number, const char* text = "") {
      vk_tag_config t;
      t.ref = ref;
      t.type = type;
      t.number = number;
      t.text = text;
      t.capacity = 200;
      config.tags.push_back(t);
    };
    add(digital, VK_DIGITAL, 1);
    add(analog, VK_ANALOG, 42);
    add(floating, VK_FLOAT, 3.5);
    add(message, VK_MESSAGE, 0, "12.9");
    add(long_analog, VK_LONG, 100000);
    add(mailbox, VK_MAILBOX, 0);
    vk_task_config me;
    me.name = "TAGTEST";
    config.tasks.push_back(me);
    std::string error;
    ASSERT_EQ(vk_create_private(config, &error), 0) << error;
    task = vk_register("TAGTEST", "tag handle tests");
    ASSERT_GE(task, 0);
  }
  void TearDown() override { vk_detach(); }

  // bound sets up a handle over local storage of the given type and size, then binds it to ref. A
  // handle that is only initialised stays unbound, as tag_is_bound shows further down.
  tag_handle bound(vk_ref ref, void* local, int16_t type, int16_t size = 0) {
    tag_handle h;
    tag_handle_init(&h, local, type, size);
    h.ref = ref;
    return h;
  }
  // kernel_number reads the kernel's value through a handle with no local storage. The -999 start
  // value stands out if the read leaves d untouched, and the EXPECT reports a failed read.
  double kernel_number(vk_ref ref) {
    tag_handle h = bound(ref, nullptr, VK_FLOAT);
    double d = -999;
    EXPECT_EQ(tag_read_double(task, &h, &d), 0);
    return d;
  }
  std::string kernel_text(vk_ref ref) {
    char text[256];
    tag_handle h = bound(ref, nullptr, VK_MESSAGE);
    EXPECT_EQ(tag_read_text(task, &h, text, sizeof text), 0);
    return text;
  }
  // The message tag is written straight into the kernel, not through a handle, so later refreshes
  // read it from there.
  void set_message(const std::string& text) {
    vk_value v = vk_text_value(text.c_str());
    ASSERT_EQ(vk_write(task, &message, 1, &v), 0);
  }
};

// A numeric kernel value given to a text local comes out with six decimals and blank-padded to the
// local size of 12, so 1 becomes "1.000000" plus four blanks. 3.5 to an integer type gives 3, and
// the message "12.9" gives 12 as an integer or 12.9 as a double.
TEST_F(TagHandleTest, RefreshConvertsEachKernelTypeToEachLocalType) {
  struct {
    const char* what;
    vk_ref tag;
    int16_t local_type;
    double number;      // numeric local types
    const char* text;   // text local type, size 12
  } cases[] = {
      {"digital to long", digital, VK_LONG, 1, nullptr},
      {"digital to text", digital, VK_MESSAGE, 0, "1.000000    "},
      {"analog to float", analog, VK_FLOAT, 42, nullptr},
      {"analog to text", analog, VK_MESSAGE, 0, "42.000000   "},
      {"float to analog", floating, VK_ANALOG, 3, nullptr},
      {"float to digital", floating, VK_DIGITAL, 3, nullptr},
      {"float to text", floating, VK_MESSAGE, 0, "3.500000    "},
      {"message to analog", message, VK_ANALOG, 12, nullptr},
      {"message to long", message, VK_LONG, 12, nullptr},
      {"message to float", message, VK_FLOAT, 12.9, nullptr},
      {"message to text", message, VK_MESSAGE, 0, "12.9"},
      {"long to analog keeps the low 16 bits", long_analog, VK_ANALOG, static_cast<int16_t>(100000 & 0xFFFF), nullptr},
      {"long to float", long_analog, VK_FLOAT, 100000, nullptr},
      {"long to text", long_analog, VK_MESSAGE, 0, "100000.00000"},  // cut to the local size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    union {
      int16_t i16;
      int32_t i32;
      double f64;
      char text[16];
    } local;
    // Filling the union with 0x55 makes every byte the refresh does not write detectable. text[13]
    // must still hold it.
    std::memset(&local, 0x55, sizeof local);
    // Long 100000 as text with six decimals is 13 characters, so size 12 cuts it to
    // "100000.00000". To analog, 100000 & 0xFFFF is 34464, which becomes -31072 as int16_t.
    tag_handle h = bound(c.tag, &local, c.local_type, 12);
    ASSERT_EQ(tag_refresh(task, &h), 0);
    switch (c.local_type) {
      case VK_DIGITAL:
      case VK_ANALOG: EXPECT_EQ(local.i16, c.number); break;
      case VK_LONG: EXPECT_EQ(local.i32, c.number); break;
      case VK_FLOAT: EXPECT_DOUBLE_EQ(local.f64, c.number); break;
      case VK_MESSAGE:
        EXPECT_STREQ(local.text, c.text);
        EXPECT_EQ(local.text[12], 0);
        EXPECT_EQ(local.text[13], 0x55);  // nothing written past the local size and its NUL
        break;
    }
  }
}

// Each write goes through a handle with no local storage, and the value is then read back from the
// kernel. Text written to integer tags is read as 12.9 and truncated to 12, and a null text stores
// 0. Also, 70000 & 0xFFFF is 4464, and -2.7 goes to -2.
TEST_F(TagHandleTest, WritesConvertToEachKernelType) {
  struct {
    const char* what;
    vk_ref tag;
    bool as_text;
    const char* text;
    double number;
    double stored;           // numeric tags
    const char* stored_text; // message tag
  } cases[] = {
      {"text 12.9 to analog reads an integer", analog, true, "12.9", 0, 12, nullptr},
      {"text 12.9 to digital truncates a double", digital, true, "12.9", 0, 12, nullptr},
      {"text 12.9 to long", long_analog, true, "12.9", 0, 12, nullptr},
      {"text to float", floating, true, "12.9", 0, 12.9, nullptr},
      {"text to message", message, true, "hello", 0, 0, "hello"},
      {"missing text is 0", analog, true, nullptr, 0, 0, nullptr},
      {"70000 to analog keeps the low 16 bits", analog, false, nullptr, 70000.0, static_cast<int16_t>(70000 & 0xFFFF), nullptr},
      {"-2.7 to long truncates toward zero", long_analog, false, nullptr, -2.7, -2, nullptr},
      {"huge to long does not overflow", long_analog, false, nullptr, 1e300, -1, nullptr},
      {"number to message", message, false, nullptr, 3.25, 0, "3.25"},
      {"number to message in %.8g", message, false, nullptr, 123456789.0, 0, "1.2345679e+08"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tag_handle h = bound(c.tag, nullptr, VK_FLOAT);
    const int rc = c.as_text ? tag_write_text(task, &h, c.text, 0) : tag_write_double(task, &h, c.number, 0);
    ASSERT_EQ(rc, 0);
    if (c.stored_text)
      EXPECT_EQ(kernel_text(c.tag), c.stored_text);
    else
      EXPECT_DOUBLE_EQ(kernel_number(c.tag), c.stored);
  }
  // The flagged forms write the same value.
  tag_handle h = bound(analog, nullptr, VK_FLOAT);
  // TAG_WRITE_LOCKED, alone or with TAG_WRITE_QUIET, stores the same value as a write with no
  // flags.
  EXPECT_EQ(tag_write_double(task, &h, 7, TAG_WRITE_LOCKED), 0);
  EXPECT_EQ(kernel_number(analog), 7);
  EXPECT_EQ(tag_write_double(task, &h, 8, TAG_WRITE_QUIET | TAG_WRITE_LOCKED), 0);
  EXPECT_EQ(kernel_number(analog), 8);
}

// A handle that is only initialised has no tag, and refreshing it fails with -1.
TEST_F(TagHandleTest, BindKeepsTheDefaultWhenTheTagCannotBeRead) {
  char text[256];
  tag_handle h;
  tag_handle_init(&h, text, VK_MESSAGE, 255);
  EXPECT_FALSE(tag_is_bound(&h));
  EXPECT_EQ(tag_refresh(task, &h), -1);

  // An alias row's first field names the database-text tag.
  std::vector<uint8_t> row;
  for (vk_ref r : {missing, message, mailbox}) {
    SCOPED_TRACE(r.type);
    row.clear();
    // The row's first field is the tag reference, packed and stored as a 32-bit little-endian
    // value. The missing tag and the mailbox both fail the bind with -1 and leave the default
    // "/data/plant" in text. The message tag reads "12.9" and gives 0.
    le_put_u32(row, vk_ref_pack(r));
    std::strcpy(text, "old");
    const int rc = tag_bind_text(task, &h, row.data(), "/data/plant");
    EXPECT_EQ(std::string(text), r == message ? "12.9" : "/data/plant");
    EXPECT_EQ(rc, r == message ? 0 : -1);
  }
  std::strcpy(text, "old");
  // A null row binds nothing, and the default is still copied into text.
  EXPECT_EQ(tag_bind_text(task, &h, nullptr, "/data/default"), -1);
  EXPECT_STREQ(text, "/data/default");

  // A later failed refresh leaves the text as it was.
  h.ref = missing;
  EXPECT_EQ(tag_refresh(task, &h), -1);
  EXPECT_STREQ(text, "/data/default");

  double d = 0;
  tag_handle n;
  tag_handle_init(&n, &d, VK_FLOAT, 0);
  // tag_bind_number works the same way for numbers. A missing tag leaves the default 2.5 in d and
  // returns -1, while analog reads 42 and returns 0.
  EXPECT_EQ(tag_bind_number(task, &n, &missing, 2.5), -1);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(tag_bind_number(task, &n, &analog, 2.5), 0);
  EXPECT_EQ(d, 42);
}

TEST_F(TagHandleTest, MessageTextsAreBounded) {
  // The tag holds 150 characters, but a refresh into the 255-character local takes only the first
  // 80.
  set_message(std::string(150, 'x'));
  char text[256];
  tag_handle h = bound(message, text, VK_MESSAGE, 255);
  ASSERT_EQ(tag_refresh(task, &h), 0);
  EXPECT_EQ(std::string(text), std::string(80, 'x'));  // a refresh takes the first 80

  char small[5];
  std::memset(small, 0x55, sizeof small);
  // tag_read_text stays within the buffer size, NUL included, so 5 bytes give "xxxx" and 1 byte
  // gives "".
  EXPECT_EQ(tag_read_text(task, &h, small, sizeof small), 0);
  EXPECT_STREQ(small, "xxxx");
  EXPECT_EQ(tag_read_text(task, &h, small, 1), 0);
  EXPECT_STREQ(small, "");

  // A number written as text into the local buffer never overruns it.
  char local[21];
  std::memset(local, 0x55, sizeof local);
  tag_handle t = bound(floating, local, VK_MESSAGE, 19);
  // 1e300 as text runs far past 19 characters. The local gets exactly 19 and a NUL at index 19,
  // and the 0x55 at index 20 is still there.
  tag_set_local_double(&t, 1e300);
  EXPECT_EQ(std::strlen(local), 19u);
  EXPECT_EQ(local[20], 0x55);

  // A numeric tag backing a 255-character text gives the number blank-padded to 255.
  t = bound(floating, text, VK_MESSAGE, 255);
  // Numbers going to a text local are padded to its size, so "3.500000" (8 characters) gets 247
  // blanks to reach 255.
  ASSERT_EQ(tag_refresh(task, &t), 0);
  EXPECT_EQ(std::string(text), "3.500000" + std::string(247, ' '));
}

// tag_type gives the kernel tag's type, VK_MAILBOX, not the local VK_ANALOG. Every read and write
// on the mailbox returns -1. tag_read_double sets d to 0, tag_read_text leaves "", and the local
// keeps 9.
TEST_F(TagHandleTest, MailboxTagsAreNeverReadOrWritten) {
  int16_t local = 9;
  tag_handle h = bound(mailbox, &local, VK_ANALOG);
  EXPECT_EQ(tag_type(&h), VK_MAILBOX);
  double d = 1;
  char text[8] = "x";
  EXPECT_EQ(tag_refresh(task, &h), -1);
  EXPECT_EQ(tag_read_double(task, &h, &d), -1);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(tag_read_text(task, &h, text, sizeof text), -1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(tag_write_double(task, &h, 1, 0), -1);
  EXPECT_EQ(tag_write_text(task, &h, "1", 0), -1);
  EXPECT_EQ(local, 9);
  tag_mailbox_drain(task, &h);  // nothing waits: returns at once
  // A null handle gives type -1, and a write through an unbound handle returns -1.
  EXPECT_EQ(tag_type(nullptr), -1);
  tag_handle unbound;
  EXPECT_EQ(tag_write_double(task, &unbound, 1, 0), -1);
}

// TAG_KERNEL reads the kernel's 100000 and TAG_LOCAL the local 5. TAG_EITHER gives the kernel
// value while the handle is bound. An unknown source such as 7 returns -1 and sets d to 0. The
// local long as text is "5", with no decimals.
TEST_F(TagHandleTest, GetAndPutBySourceAndTarget) {
  int32_t local = 5;
  tag_handle h = bound(long_analog, &local, VK_LONG);
  double d = 0;
  EXPECT_EQ(tag_get_double(task, &h, TAG_KERNEL, &d), 0);
  EXPECT_EQ(d, 100000);
  EXPECT_EQ(tag_get_double(task, &h, TAG_LOCAL, &d), 0);
  EXPECT_EQ(d, 5);
  EXPECT_EQ(tag_get_double(task, &h, TAG_EITHER, &d), 0);
  EXPECT_EQ(d, 100000);
  EXPECT_EQ(tag_get_double(task, &h, 7, &d), -1);
  EXPECT_EQ(d, 0);
  char text[16];
  EXPECT_EQ(tag_get_text(task, &h, TAG_LOCAL, text, sizeof text), 0);
  EXPECT_STREQ(text, "5");

  // Putting with TAG_LOCAL changes only the local, so the kernel keeps 100000. Putting with
  // TAG_EITHER writes both, and the text "77" becomes 77 in each.
  EXPECT_EQ(tag_put_double(task, &h, 6, TAG_LOCAL, 0), 0);
  EXPECT_EQ(local, 6);
  EXPECT_EQ(kernel_number(long_analog), 100000);
  EXPECT_EQ(tag_put_text(task, &h, "77", TAG_EITHER, 0), 0);
  EXPECT_EQ(local, 77);
  EXPECT_EQ(kernel_number(long_analog), 77);

  vk_value v;
  // tag_local_value wraps the local storage as a kernel value of the handle's local type. For a
  // text local, length is the text's length, 3, not the size 7.
  tag_local_value(&h, &v);
  EXPECT_EQ(v.type, VK_LONG);
  EXPECT_EQ(v.i32, 77);
  char buf[8] = "abc";
  tag_handle t = bound(VK_NO_REF, buf, VK_MESSAGE, 7);
  tag_local_value(&t, &v);
  EXPECT_EQ(v.length, 3);
  // With VK_NO_REF as ref, TAG_EITHER falls back to the local text.
  EXPECT_EQ(tag_get_text(task, &t, TAG_EITHER, text, sizeof text), 0);  // unbound: the local text
  EXPECT_STREQ(text, "abc");
}

}  // namespace
