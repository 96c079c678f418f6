// The historian's messages to other tasks (replies, error replies, pushed rows) go out through here.
// While a group of requests shares its writes they are held back, in the order they were made, and
// sent once the group's rows are in the files: no client hears of a row before it is stored.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/kernel/kernel.h"

// How a message goes out: a reply or error reply (under the kernel lock), pushed rows, or pieces.
enum class send_way : uint8_t { reply, push, pieces };

// Sends the message (header.body holds `length` bytes; pieces past one message when the way is
// `pieces`), or keeps a copy of it while sends are held. A reply kept is marked with the group
// member being served (held_sends_member), so that it can be answered otherwise. 0, or the
// kernel's error (a message kept: 0).
int hist_send(int16_t dest_task, vk_ref mailbox, const mbx_msg& header, uint32_t length, send_way way);

bool sends_held();
void sends_hold();
// The member of the group whose request is being served (-1: none); replies kept carry it.
void held_sends_member(int member);
// Stops holding and sends what was kept, in order; a member's reply for which answer(member) returns
// true is not sent: answer has answered that request itself.
void sends_release(const std::function<bool(int member)>& answer);
