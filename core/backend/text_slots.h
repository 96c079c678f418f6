// The text-buffer slots (lib/text_buffers.h) that the historian keeps for itself, numbered here
// alone. A back-end uses none of them for texts of its own; it keeps those in its own records.
// - TEXT_SLOT_REQUEST: the body of the request being served, then its reply, held across every
//   back-end call of the request.
// - TEXT_SLOT_ERROR_REPLY: the error replies the core sends at once (a request refused before it
//   ran, the members of a write group that failed), built after the back-end's operation returned.
// - TEXT_SLOT_DESCRIBE_QUERY, the same slot: the describe-by-select query that the kit builds
//   (build_describe_select) and the back-end describes within one of its operations. The two uses
//   never overlap, and a back-end that keeps the query past its operation keeps a copy.
#pragma once

inline constexpr int TEXT_SLOT_REQUEST = 0;
inline constexpr int TEXT_SLOT_ERROR_REPLY = 1;
inline constexpr int TEXT_SLOT_DESCRIBE_QUERY = TEXT_SLOT_ERROR_REPLY;
