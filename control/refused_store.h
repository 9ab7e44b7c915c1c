// The one answer of the control protocol to a store it refuses: a record or
// a settings line that a PUTSTREAM would not take, whatever the reason (a
// domain administrator's limits, a path outside the home, a value out of
// range). The client gets "ERR <reason>\r\n>" (common/stream_fields.h), so
// it can tell the refusal from a store and show the reason; the success
// answers ("<Id>>", ">") stay as they are.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "control/session.h"

// Puts the refusal with `reason` into `reply` and returns DispatchRefused.
int32_t RefuseStore(ControlReply& reply, std::string_view reason);

// The refusal of a request that failed only for the moment, the process
// being short of descriptors or memory (platform/shortage.h): "ERR the
// server is short of resources, try again later\r\n>", whatever else was
// put into `reply`; or, with `reason`, for that reason (the user database
// not answering, kStoreNotAnswering). With `endSession` the connection is
// closed after it: a GETSTREAM's answer is a bare line, and the prompt must
// not be taken for the start of the next answer.
int32_t RefuseForTheMoment(ControlReply& reply, bool endSession, std::string_view reason = {});

// The reason of a reading the user database could not make (its server
// down, a list's member file that cannot be read).
inline constexpr const char* kStoreNotAnswering = "the user database does not answer, try again later";
