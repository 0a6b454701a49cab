// The engine's failures as the module library reads them. The runtime hands
// a failure's text to the module, whose library asks again for up to 30 s
// when the text holds "no responders" and reads "maximum payload exceeded"
// as a value too large; so every fault of the cluster that passes (no member
// reachable, no leader, a member too busy, a leader change) is worded with
// "no responders", and nothing else is.
//
// Thread safety: the sentinels are immutable; Fault() is a plain function.
#pragma once

#include <string_view>

#include <grpcpp/support/status.h>

#include "sdk/base/error.h"

namespace orvel::node::etcd {

// No member answered in time, or the one that answered has no leader now:
// it passes, and the module's library asks again.
extern const Error ErrNoMember;
// The value is over what a kept state takes (256 KiB).
extern const Error ErrMaxPayload;
// The revision asked for was compacted away (etcd's OUT_OF_RANGE).
extern const Error ErrCompacted;

// Whether a failed call may have been carried out all the same (its answer
// was lost on the way, or it timed out): a write must then be read back.
bool OutcomeUnknown(const grpc::Status& status);
// Whether a failed call is worth asking another member.
bool Passing(const grpc::Status& status);

// The Error for a failed call: the sentinels above for their cases,
// otherwise "<doing>: etcd: <the server's message>".
Error Fault(const grpc::Status& status, std::string_view doing);

}  // namespace orvel::node::etcd
